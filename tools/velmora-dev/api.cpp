// velmora-dev api: the web service's forms.
//   api read user-me|feedback-report|version-info   (body on stdin) prints the debug text
//   api body token-login TOKEN                      prints the request body
//   api body feedback-report --kind Idea|Bug|UrgentBug [--email E] --description D

#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "api/client/client.hpp"
#include "api/feedback/report.hpp"
#include "output.hpp"
#include "subcommand.hpp"

namespace velmora::dev {
namespace {

constexpr const char* kUsage =
    "usage: velmora-dev api read user-me|feedback-report|version-info < BODY\n"
    "       velmora-dev api body token-login TOKEN\n"
    "       velmora-dev api body feedback-report --kind Idea|Bug|UrgentBug [--email E] "
    "--description D\n";

template <typename T>
int print_read() {
    std::string body{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    auto value = json::from_text<T>(body);
    if (!value.ok()) return print_error(value.error().message());
    return print_line(app::debug_text(*value));
}

int run_api(std::vector<std::string> args) {
    if (args.size() == 2 && args[0] == "read") {
        if (args[1] == "user-me") return print_read<app::UserMeResponse>();
        if (args[1] == "feedback-report") return print_read<app::FeedbackReportResponse>();
        if (args[1] == "version-info") return print_read<app::VersionInfo>();
        return print_usage(kUsage);
    }
    if (args.size() == 3 && args[0] == "body" && args[1] == "token-login")
        return print_line(api::write_token_login_body_json({args[2]}));
    if (args.size() >= 2 && args[0] == "body" && args[1] == "feedback-report") {
        std::optional<store::FeedbackReportKind> kind;
        std::optional<std::string> email, description;
        for (std::size_t i = 2; i < args.size(); ++i) {
            if (i + 1 >= args.size()) return print_usage(kUsage);
            const auto& a = args[i];
            const auto& v = args[++i];
            if (a == "--kind") {
                if (v == "Idea")
                    kind = store::FeedbackReportKind::Idea;
                else if (v == "Bug")
                    kind = store::FeedbackReportKind::Bug;
                else if (v == "UrgentBug")
                    kind = store::FeedbackReportKind::UrgentBug;
                else
                    return print_usage(kUsage);
            } else if (a == "--email") {
                email = v;
            } else if (a == "--description") {
                description = v;
            } else {
                return print_usage(kUsage);
            }
        }
        if (!kind || !description) return print_usage(kUsage);
        auto request = api::feedback_report_request(*kind, email, *description, read_system_info());
        return print_line(api::write_feedback_report_body_json(request));
    }
    return print_usage(kUsage);
}

}  // namespace

VELMORA_DEV_SUBCOMMAND("api", "read the web service's replies, write its request bodies", run_api);

}  // namespace velmora::dev
