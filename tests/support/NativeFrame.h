// NativeFrame.h - a native function's call frame, for code that the engine only runs inside a PHP call.
#pragma once

#include <cstring>

#include <zend.h>
#include <zend_API.h>

namespace engine {

// While one exists, the engine sees a call of an internal function (strlen's
// entry, no arguments) made from no script: raising a PHP exception then
// leaves it pending in EG(exception), as it does for a function's body,
// instead of ending the process as an exception without a frame does.
class NativeFrame {
public:
    NativeFrame() : saved_(EG(current_execute_data)) {
        std::memset(&frame_, 0, sizeof frame_);
        frame_.func = static_cast<zend_function*>(zend_hash_str_find_ptr(EG(function_table), "strlen", 6));
        Z_TYPE_INFO(frame_.This) = IS_UNDEF;
        ZEND_CALL_NUM_ARGS(&frame_) = 0;
        frame_.prev_execute_data = saved_;
        EG(current_execute_data) = &frame_;
    }
    ~NativeFrame() { EG(current_execute_data) = saved_; }
    NativeFrame(NativeFrame const&) = delete;
    NativeFrame& operator=(NativeFrame const&) = delete;

private:
    zend_execute_data frame_;
    zend_execute_data* saved_;
};

}  // namespace engine
