// The feedback-reporting reducer: the dialog, the draft report and the sending status. Every
// command but the dialog's close writes the whole draft, derived from the current one.
//
// Attachment paths name files that the report uploads, so they may only come from the native
// file picker (whose commands carry no source window). A page may not add paths: its
// `attachment.add` is ignored, and its `draft.update` keeps only paths the draft already holds.

#include <algorithm>

#include "velmora/log/log.hpp"
#include "velmora/reducer/reducers.hpp"

namespace velmora::reducer {

using namespace velmora::store;
using Kind = CommandKind::Kind;

namespace {

constexpr std::string_view kTarget = "velmora_store::store::feedback_reporting";
constexpr std::size_t kMaxAttachments = 10;

bool holds(const std::vector<std::string>& list, const std::string& path) {
    return std::find(list.begin(), list.end(), path) != list.end();
}

// The draft a page may set: its paths cut down to those the current draft already holds.
FeedbackReportDraft page_draft(FeedbackReportDraft draft,
                               const std::optional<FeedbackReportDraft>& current) {
    static const std::vector<std::string> none;
    const std::vector<std::string>& held = current ? current->attachment_paths : none;
    std::erase_if(draft.attachment_paths,
                  [&](const std::string& path) { return !holds(held, path); });
    return draft;
}

}  // namespace

void reduce_feedback_reporting_command(const FeedbackReporting& feedback, const Reduction& r) {
    const CommandKind& kind = r.command.kind;
    const bool from_page = r.command.source_window.has_value();
    switch (kind.kind()) {
        case Kind::FeedbackReportingDialogOpen:
        case Kind::FeedbackReportingDialogClose:
        case Kind::FeedbackReportingDraftUpdate:
        case Kind::FeedbackReportingDraftKindUpdate:
        case Kind::FeedbackReportingDraftDescriptionUpdate:
        case Kind::FeedbackReportingDraftEmailUpdate:
        case Kind::FeedbackReportingStatusUpdate:
        case Kind::FeedbackReportingAttachmentRemove:
            break;
        case Kind::FeedbackReportingAttachmentAdd:
            if (from_page) {
                log::warn(kTarget,
                          "Ignoring feedback attachments sent by window {}: attachments come "
                          "from the file picker only",
                          *r.command.source_window);
                return;
            }
            break;
        default:
            return;
    }

    FeedbackReportingPatchBuilder b =
        open_feedback_reporting_patch(feedback, FeedbackReportingScope{});
    if (kind.is_feedback_reporting_dialog_close()) {
        b.patch_set_is_dialog_open(false);
        b.commit_feedback_reporting_patch(r.patches);
        return;
    }
    FeedbackReportDraft draft = feedback.draft.value_or(FeedbackReportDraft{});
    switch (kind.kind()) {
        case Kind::FeedbackReportingDialogOpen:
            draft.kind = kind.as_feedback_reporting_dialog_open().initial_kind;
            b.patch_set_is_dialog_open(true);
            b.patch_set_draft(std::move(draft));
            break;
        case Kind::FeedbackReportingDraftUpdate: {
            const auto& given = kind.as_feedback_reporting_draft_update().draft;
            if (given && from_page) {
                b.patch_set_draft(page_draft(*given, feedback.draft));
            } else {
                b.patch_set_draft(given);
            }
            break;
        }
        case Kind::FeedbackReportingDraftKindUpdate:
            draft.kind = kind.as_feedback_reporting_draft_kind_update().report_kind;
            b.patch_set_draft(std::move(draft));
            break;
        case Kind::FeedbackReportingDraftDescriptionUpdate:
            draft.description = kind.as_feedback_reporting_draft_description_update().description;
            b.patch_set_draft(std::move(draft));
            break;
        case Kind::FeedbackReportingDraftEmailUpdate:
            draft.email = kind.as_feedback_reporting_draft_email_update().email;
            b.patch_set_draft(std::move(draft));
            break;
        case Kind::FeedbackReportingStatusUpdate: {
            const auto& status = kind.as_feedback_reporting_status_update().status;
            b.patch_set_status(status);
            if (status && status->is_success()) {
                b.patch_set_draft(std::nullopt);
            } else {
                b.patch_set_draft(std::move(draft));
            }
            break;
        }
        case Kind::FeedbackReportingAttachmentAdd: {
            std::vector<std::string>& paths = draft.attachment_paths;
            for (const std::string& path : kind.as_feedback_reporting_attachment_add().paths) {
                if (!holds(paths, path)) paths.push_back(path);
            }
            if (paths.size() > kMaxAttachments) paths.resize(kMaxAttachments);
            b.patch_set_draft(std::move(draft));
            break;
        }
        case Kind::FeedbackReportingAttachmentRemove: {
            for (const std::string& path : kind.as_feedback_reporting_attachment_remove().paths) {
                std::erase(draft.attachment_paths, path);
            }
            b.patch_set_draft(std::move(draft));
            break;
        }
        default:
            break;
    }
    b.commit_feedback_reporting_patch(r.patches);
}

}  // namespace velmora::reducer
