// Engine.cpp - starts and stops the embedded engine for the benchmark programs.
#include "Engine.h"

#include <cstring>

#include <php_embed.h>

namespace bench {

bool startEngine() {
    static char arg0[] = "zhandles-bench";
    static char* argv[] = {arg0, nullptr};
    if (php_embed_init(1, argv) != SUCCESS) {
        return false;
    }
    zend_string* name = zend_string_init("memory_limit", std::strlen("memory_limit"), false);
    zend_alter_ini_entry_chars(name, "-1", 2, PHP_INI_USER, PHP_INI_STAGE_RUNTIME);
    zend_string_release(name);
    return true;
}

void stopEngine() { php_embed_shutdown(); }

}  // namespace bench
