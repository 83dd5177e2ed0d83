// 300 grabs of a 1920 × 1080 display through a screen session into pool buffers, against the
// bare cost: XShmGetImage of the same area and one copy into memory. Runs on a private Xvfb.

#include <benchmark/benchmark.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "velmora/capture/screen.hpp"
#include "velmora/testing/xvfb.hpp"

namespace {

using namespace velmora;
using namespace velmora::capture;

constexpr int kFrames = 300;
constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;

testing::Xvfb& server() {
    static testing::Xvfb xvfb("1920x1080x24");
    if (!xvfb.ready()) std::abort();
    return xvfb;
}

void screen_grab_session(benchmark::State& state) {
    auto options = shared_pool::default_producer_pool_options();
    options.scope = "bench";
    // Buffers come back at once, as they would at a steady 60 fps with a 100 ms rest.
    options.reuse_delay_ms = 0;
    auto pool = shared_pool::create_producer_pool(execution_scope::ExecutionScope::Dev, options);
    if (!pool) std::abort();
    for (auto _ : state) {
        std::mutex mu;
        std::condition_variable cv;
        int frames = 0;
        ScreenSessionRequest r;
        r.name = "bench";
        r.target = ScreenTarget{server().display(), false, 0, "screen", 0, 0, kWidth, kHeight};
        r.target_fps = 1'000'000;  // grab back to back
        r.pool = *pool;
        r.samples = [&](VideoSamplePtr) {
            std::lock_guard lock(mu);
            ++frames;
            cv.notify_all();
            return frames < kFrames;
        };
        auto session = start_screen_capture(std::move(r));
        if (!session) std::abort();
        (void)session->request_start();
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return frames >= kFrames; });
    }
}

void screen_grab_baseline_xshm(benchmark::State& state) {
    xcb_connection_t* c = xcb_connect(server().display().c_str(), nullptr);
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    std::size_t size = std::size_t(kWidth) * kHeight * 4;
    int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    auto* addr = static_cast<std::byte*>(shmat(id, nullptr, 0));
    xcb_shm_seg_t seg = xcb_generate_id(c);
    std::free(xcb_request_check(c, xcb_shm_attach_checked(c, seg, id, 0)));
    shmctl(id, IPC_RMID, nullptr);
    std::vector<std::byte> out(size);
    for (auto _ : state) {
        for (int i = 0; i < kFrames; ++i) {
            std::free(xcb_shm_get_image_reply(c,
                                              xcb_shm_get_image(c, root, 0, 0, kWidth, kHeight, ~0u,
                                                                XCB_IMAGE_FORMAT_Z_PIXMAP, seg, 0),
                                              nullptr));
            std::memcpy(out.data(), addr, size);
            benchmark::DoNotOptimize(out.data());
        }
    }
    xcb_shm_detach(c, seg);
    xcb_disconnect(c);
    shmdt(addr);
}

BENCHMARK(screen_grab_session)->Name("screen_grab/session")->Unit(benchmark::kMillisecond);
BENCHMARK(screen_grab_baseline_xshm)
    ->Name("screen_grab/baseline_xshm")
    ->Unit(benchmark::kMillisecond);

}  // namespace
