// A small Windows host for tavrik.auf2, run under wine64 by the tests: the
// module is loaded by a real Windows loader (LoadLibraryW), with the
// system's own threads, heap and calling convention, and driven through
// the same scenarios as the host inside the 64-bit PE loader
// (auf2_scenario.h). For each kernel level named on the command line it
// sets TAVRIK_CPU, and for each scenario loads the module afresh, plays the
// scenario and unloads it. Everything the frames left is written to one
// file, which the Linux side compares with its references.
//
//   auf2_wine_host.exe MODULE OUTPUT LEVEL...
//
// Exit status: 0 when every run was written, 1 when the module could not
// be loaded or lacks an export, 2 for a wrong command line.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "auf2_scenario.h"

using namespace auf2_test;

namespace {

using Initialize = bool (*)(DWORD);
using Uninitialize = void (*)();
using GetTable = HostTable* (*)();
using ProcVideo = bool (*)(HostVideo*);
using Create = void* (*)(int64_t);
using Destroy = void (*)(int64_t, void*);

class DirectCalls : public ModuleCalls {
public:
    explicit DirectCalls(HostTable* table) : table_(table) {}
    HostTable& table() override { return *table_; }
    bool proc_video(HostVideo* video, std::string*) override
    {
        return reinterpret_cast<ProcVideo>(table_->func_proc_video)(video);
    }
    void* create(int64_t effect_id, std::string*) override
    {
        return reinterpret_cast<Create>(table_->func_create)(effect_id);
    }
    void destroy(int64_t effect_id, void* userdata, bool other_thread, std::string* faults) override
    {
        if (!other_thread) {
            reinterpret_cast<Destroy>(table_->func_destroy)(effect_id, userdata);
            return;
        }
        struct Job {
            Destroy destroy;
            int64_t effect_id;
            void* userdata;
        } job{reinterpret_cast<Destroy>(table_->func_destroy), effect_id, userdata};
        HANDLE thread = CreateThread(
            nullptr, 0,
            [](void* context) -> DWORD {
                auto* job = static_cast<Job*>(context);
                job->destroy(job->effect_id, job->userdata);
                return 0;
            },
            &job, 0, nullptr);
        if (thread == nullptr) {
            *faults += " CreateThread failed;";
            return;
        }
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }

private:
    HostTable* table_;
};

void put32(std::vector<uint8_t>* out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

std::wstring widen(const char* text)
{
    std::wstring wide;
    for (; *text; ++text)
        wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*text)));
    return wide;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: auf2_wine_host.exe MODULE OUTPUT LEVEL...\n");
        return 2;
    }
    const std::wstring module_path = widen(argv[1]);
    const std::vector<Scenario> scenarios = standard_scenarios();
    std::vector<uint8_t> out;
    for (int level = 3; level < argc; ++level) {
        _putenv_s("TAVRIK_CPU", argv[level]);
        for (const Scenario& scenario : scenarios) {
            HMODULE module = LoadLibraryW(module_path.c_str());
            if (module == nullptr) {
                std::fprintf(stderr, "LoadLibraryW(%s) failed: error %lu\n", argv[1], GetLastError());
                return 1;
            }
            auto initialize = reinterpret_cast<Initialize>(GetProcAddress(module, "InitializePlugin"));
            auto uninitialize = reinterpret_cast<Uninitialize>(GetProcAddress(module, "UninitializePlugin"));
            auto get_table = reinterpret_cast<GetTable>(GetProcAddress(module, "GetFilterPluginTable"));
            if (initialize == nullptr || uninitialize == nullptr || get_table == nullptr) {
                std::fprintf(stderr, "%s lacks one of its three exports\n", argv[1]);
                return 1;
            }
            std::string faults;
            if (!initialize(2003300))
                faults += " InitializePlugin returned false;";
            DirectCalls calls(get_table());
            const std::vector<FrameCall> frames = play_scenario(calls, scenario, &faults);
            uninitialize();
            FreeLibrary(module);
            put32(&out, static_cast<uint32_t>(faults.size()));
            out.insert(out.end(), faults.begin(), faults.end());
            append_frame_calls(frames, &out);
        }
    }
    FILE* file = std::fopen(argv[2], "wb");
    if (file == nullptr || std::fwrite(out.data(), 1, out.size(), file) != out.size() || std::fclose(file) != 0) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
