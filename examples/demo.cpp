// demo.cpp - builds a few engine values with the library inside an embedded engine and dumps them.
#include <iostream>
#include <utility>

#include <php_embed.h>
#include <zhandles/zhandles.h>

int main(int argc, char** argv) {
    PHP_EMBED_START_BLOCK(argc, argv) {
        // A table that holds itself as $a['self'] = &$a does: through a reference.
        ZVal a(ZendArray(8));
        a.makeRef();
        ZendArray::InPlace table = ZendArray::separateIn(a);  // the table in the reference, held once
        (void)table.add("name", ZVal(ZendString("abc")));
        (void)table.add(7, ZVal(42));
        ZendArray list(2);
        (void)list.add(ZVal(1.5));
        (void)list.add(ZVal(true));
        (void)table.add("list", ZVal(std::move(list)));
        (void)table.add("self", a);  // a cycle through the reference: the dump writes REFERENCE
        table.dump(std::cout, 0) << '\n';
        (void)table.remove("self");  // break the cycle before `a` goes
    }
    PHP_EMBED_END_BLOCK()
    return 0;
}
