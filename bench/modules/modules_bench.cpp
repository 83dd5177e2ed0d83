// A speech model fetched and deep-verified by the module actor, against curl and sha256sum on
// the same loopback server.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "process/main/runtime/actors/module/module_actor.hpp"
#include "velmora/http/loopback_server.hpp"
#include "velmora/runtime/runtime.hpp"

namespace {

namespace fs = std::filesystem;
using velmora::app::WhisperModel;

constexpr std::size_t kModuleSize = 190085487;

struct Fixture {
    Fixture() {
        char name[] = "/tmp/velmora-bench-modules-XXXXXX";
        dir = ::mkdtemp(name);
        velmora::http::testing::Reply file;
        file.repeat = kModuleSize;
        server.set("GET", "/modules/small.bin", file);
        // The digest of kModuleSize bytes of 'x', what the server sends.
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
        std::string block(1 << 20, 'x');
        for (std::size_t left = kModuleSize; left > 0;) {
            std::size_t n = std::min(left, block.size());
            EVP_DigestUpdate(ctx, block.data(), n);
            left -= n;
        }
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(ctx, digest, &length);
        EVP_MD_CTX_free(ctx);
        static constexpr char kHex[] = "0123456789abcdef";
        for (unsigned int i = 0; i < length; ++i) {
            sha256 += kHex[digest[i] >> 4];
            sha256 += kHex[digest[i] & 15];
        }
    }
    ~Fixture() { fs::remove_all(dir); }
    fs::path dir;
    velmora::http::testing::LoopbackServer server;
    std::string sha256;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_ModuleActor(benchmark::State& state) {
    Fixture& f = fixture();
    velmora::runtime::Runtime rt;
    for (auto _ : state) {
        velmora::module_actor::ModuleActorOptions options;
        options.directory = f.dir;
        options.base_url = f.server.base_url() + "/modules";
        options.catalog = {
            {WhisperModel::WhisperModelGgmlSmallQ5, {"small.bin", kModuleSize, f.sha256}}};
        auto modules = velmora::module_actor::create_module_actor(rt.executor(), options);
        auto path = rt.block_on(modules.get_module_path(WhisperModel::WhisperModelGgmlSmallQ5));
        if (!path.ok()) state.SkipWithError(path.error().chain_text().c_str());
        fs::remove(f.dir / "small.bin");
    }
}
BENCHMARK(BM_ModuleActor)
    ->Name("download/module")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_CurlSha256sum(benchmark::State& state) {
    Fixture& f = fixture();
    std::string file = (f.dir / "curl.bin").string();
    std::string command = "curl -s -o '" + file + "' '" + f.server.base_url() +
                          "/modules/small.bin' && sha256sum '" + file + "' > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("curl or sha256sum failed");
        fs::remove(file);
    }
}
BENCHMARK(BM_CurlSha256sum)
    ->Name("download/baseline_curl_sha256sum")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
