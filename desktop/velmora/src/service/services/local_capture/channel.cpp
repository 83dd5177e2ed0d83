#include "service/services/local_capture/channel.hpp"

#include "service/services/local_capture/state.hpp"
#include "service/types.hpp"
#include "velmora/log/log.hpp"
#include "velmora/runtime/runtime.hpp"

namespace velmora::service::local_capture {

namespace {

runtime::Task<void> send_frame_later(runtime::Sender<ipc::IpcServiceFrame> outgoing,
                                     ipc::IpcServiceFrame frame) {
    Status sent = co_await outgoing.send(std::move(frame));
    if (!sent.ok()) {
        log::error(kTarget, "Failed to send media updates to main thread: {}",
                   sent.error().chain_text());
    }
}

class IpcChannel final : public LocalCaptureChannel {
public:
    explicit IpcChannel(const ipc::IpcClientSender& sender) : sender_(&sender) {}

    Result<bool> try_send(const app::LocalCaptureServiceMessage& message) override {
        return ipc::try_send_service_message(sender_->outgoing(),
                                             ipc::IpcServiceFrame::payload(to_json_text(message)));
    }
    runtime::Task<Status> send(app::LocalCaptureServiceMessage message) override {
        auto frame = ipc::IpcServiceFrame::payload(to_json_text(message));
        co_return co_await ipc::send_ipc_client_message(*sender_, std::move(frame));
    }
    void send_later(app::LocalCaptureServiceMessage message) override {
        runtime::spawn(send_frame_later(sender_->outgoing(),
                                        ipc::IpcServiceFrame::payload(to_json_text(message))));
    }

private:
    const ipc::IpcClientSender* sender_;
};

}  // namespace

std::unique_ptr<LocalCaptureChannel> ipc_local_capture_channel(const ipc::IpcClientSender& sender) {
    return std::make_unique<IpcChannel>(sender);
}

}  // namespace velmora::service::local_capture
