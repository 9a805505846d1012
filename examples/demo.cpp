// demo.cpp - builds a few engine values with the library inside an embedded engine and dumps them.
#include <iostream>

#include <php_embed.h>
#include <zhandles/zhandles.h>

int main(int argc, char** argv) {
    PHP_EMBED_START_BLOCK(argc, argv) {
        ZendArray table(8);
        (void)table.add("name", ZVal(ZendString("abc")));
        (void)table.add(7, ZVal(42));
        ZendArray list(2);
        (void)list.add(ZVal(1.5));
        (void)list.add(ZVal(true));
        (void)table.add("list", ZVal(list));
        (void)table.add("self", ZVal(table));  // a cycle: the dump marks it
        table.dump(std::cout, 0) << '\n';
        (void)table.remove("self");  // break the cycle before the handles go
    }
    PHP_EMBED_END_BLOCK()
    return 0;
}
