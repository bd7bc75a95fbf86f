// The built filter module, loaded with dlopen and driven the way a host
// drives it: a copy of its filter record with our own trackbar values,
// func_proc per frame, func_exit when done.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "host/filter_dll.h"

namespace tavrik_test {

class LoadedModule {
public:
    explicit LoadedModule(const std::string& path)
    {
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) {
            ADD_FAILURE() << "cannot load " << path << ": " << dlerror();
            return;
        }
        using GetTable = FILTER_DLL* (*)();
        auto get_table = reinterpret_cast<GetTable>(dlsym(handle_, "GetFilterTable"));
        if (get_table == nullptr || get_table() == nullptr) {
            ADD_FAILURE() << path << " has no filter record";
            return;
        }
        record_ = *get_table();
        record_.track = track_;
        loaded_ = true;
    }
    ~LoadedModule()
    {
        if (handle_ != nullptr)
            dlclose(handle_);
    }
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    bool loaded() const { return loaded_; }
    int run(PIXEL_YC* records, int32_t w, int32_t h, int32_t max_w, int32_t mode, int32_t strength_y,
            int32_t strength_c)
    {
        track_[0] = mode;
        track_[1] = strength_y;
        track_[2] = strength_c;
        FILTER_PROC_INFO info{};
        info.ycp_edit = records;
        info.w = w;
        info.h = h;
        info.max_w = max_w;
        return record_.func_proc(&record_, &info);
    }
    int exit() { return record_.func_exit(&record_); }

private:
    void* handle_ = nullptr;
    bool loaded_ = false;
    FILTER_DLL record_{};
    int32_t track_[3] = {0, 0, 0};
};

} // namespace tavrik_test
