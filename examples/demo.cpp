// demo.cpp - builds a few engine values with the library inside an embedded engine and dumps them.
#include <iostream>

#include <php_embed.h>
#include <zhandles/zhandles.h>

int main(int argc, char** argv) {
    PHP_EMBED_START_BLOCK(argc, argv)
    {
        ZendArray table(8);
        table.add("name", ZVal(ZendString("abc")));
        table.add(7, ZVal(42));
        ZendArray list(2);
        list.add(ZVal(1.5));
        list.add(ZVal(true));
        table.add("list", ZVal(list));
        table.add("self", ZVal(table));  // a cycle: the dump marks it
        table.dump(std::cout, 0) << '\n';
        table.remove("self");            // break the cycle before the handles go
    }
    PHP_EMBED_END_BLOCK()
    return 0;
}
