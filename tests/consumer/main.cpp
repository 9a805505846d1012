// main.cpp - starts an engine and uses the installed library once.
#include <sstream>

#include <php_embed.h>
#include <zhandles/Boundary.h>  // installed beside the classes
#include <zhandles/zhandles.h>

int main() {
    char arg0[] = "consumer";
    char* argv[] = {arg0, nullptr};
    if (php_embed_init(1, argv) != SUCCESS) {
        return 2;
    }
    int rc;
    {
        ZendArray table(4);
        bool stored = table.add("greeting", ZVal(ZendString("hello")));
        std::ostringstream out;
        table.dump(out, 0);
        rc = stored && out.str() == "array(1) {\n  [\"greeting\"]=>\n  string(5) \"hello\"\n}" ? 0 : 1;
    }
    php_embed_shutdown();
    return rc;
}
