// The GTK back end: every dialog is built and shown on the loop thread, never blocks it, and
// resolves its future from its `response` handler.

#include <gtk/gtk.h>

#include <functional>
#include <utility>

#include "velmora/dialog/dialog.hpp"
#include "velmora/pellix/event_loop.hpp"

namespace velmora::dialog {
namespace {

template <typename R>
struct Pending {
    runtime::OneshotSender<R> reply;
};

// --- Message dialogs ---------------------------------------------------------------------

GtkMessageType message_type(MessageDialogLevel level) {
    switch (level) {
        case MessageDialogLevel::Warning:
            return GTK_MESSAGE_WARNING;
        case MessageDialogLevel::Error:
            return GTK_MESSAGE_ERROR;
        case MessageDialogLevel::Info:
            break;
    }
    return GTK_MESSAGE_INFO;
}

void add_buttons(GtkDialog* dialog, MessageDialogButtons buttons) {
    switch (buttons) {
        case MessageDialogButtons::Ok:
            gtk_dialog_add_button(dialog, "_OK", GTK_RESPONSE_OK);
            gtk_dialog_set_default_response(dialog, GTK_RESPONSE_OK);
            return;
        case MessageDialogButtons::OkCancel:
            gtk_dialog_add_button(dialog, "_Cancel", GTK_RESPONSE_CANCEL);
            gtk_dialog_add_button(dialog, "_OK", GTK_RESPONSE_OK);
            gtk_dialog_set_default_response(dialog, GTK_RESPONSE_OK);
            return;
        case MessageDialogButtons::YesNo:
            gtk_dialog_add_button(dialog, "_No", GTK_RESPONSE_NO);
            gtk_dialog_add_button(dialog, "_Yes", GTK_RESPONSE_YES);
            gtk_dialog_set_default_response(dialog, GTK_RESPONSE_YES);
            return;
        case MessageDialogButtons::YesNoCancel:
            gtk_dialog_add_button(dialog, "_Cancel", GTK_RESPONSE_CANCEL);
            gtk_dialog_add_button(dialog, "_No", GTK_RESPONSE_NO);
            gtk_dialog_add_button(dialog, "_Yes", GTK_RESPONSE_YES);
            gtk_dialog_set_default_response(dialog, GTK_RESPONSE_YES);
            return;
    }
}

MessageDialogAnswer answer_of(gint response) {
    switch (response) {
        case GTK_RESPONSE_OK:
            return MessageDialogAnswer::Ok;
        case GTK_RESPONSE_YES:
            return MessageDialogAnswer::Yes;
        case GTK_RESPONSE_NO:
            return MessageDialogAnswer::No;
        default:
            // Cancel, the close button and Escape.
            return MessageDialogAnswer::Cancel;
    }
}

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* pending = static_cast<Pending<MessageDialogAnswer>*>(data);
    // A dropped future leaves nobody to tell: the answer is lost without a word.
    (void)pending->reply.send(answer_of(response));
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void show_message_dialog(const MessageDialogOptions& options,
                         runtime::OneshotSender<MessageDialogAnswer> reply) {
    GtkWidget* widget =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, message_type(options.level),
                               GTK_BUTTONS_NONE, "%s", options.description.c_str());
    gtk_window_set_title(GTK_WINDOW(widget), options.title.c_str());
    add_buttons(GTK_DIALOG(widget), options.buttons);
    if (options.system_modal) {
        gtk_window_set_modal(GTK_WINDOW(widget), TRUE);
        gtk_window_set_keep_above(GTK_WINDOW(widget), TRUE);
    }
    auto* pending = new Pending<MessageDialogAnswer>{std::move(reply)};
    g_signal_connect_data(
        widget, "response", G_CALLBACK(on_message_response), pending,
        [](gpointer data, GClosure*) { delete static_cast<Pending<MessageDialogAnswer>*>(data); },
        GConnectFlags(0));
    gtk_widget_show_all(widget);
    gtk_window_present(GTK_WINDOW(widget));
}

// --- File dialogs ------------------------------------------------------------------------

using Files = std::optional<std::vector<PickedFile>>;
using FileAnswer = std::function<void(Files)>;

struct FilePending {
    FileDialogKind kind;
    std::vector<FileTypeFilter> filters;
    FileAnswer answer;
};

std::vector<PickedFile> chosen(GtkFileChooser* chooser, const FilePending& pending) {
    std::vector<PickedFile> out;
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* n = names; n != nullptr; n = n->next) {
        std::filesystem::path path(static_cast<const char*>(n->data));
        if (pending.kind == FileDialogKind::Save)
            path = with_default_extension(std::move(path), pending.filters);
        out.push_back({std::move(path)});
    }
    g_slist_free_full(names, g_free);
    return out;
}

void on_file_response(GtkNativeDialog* native, gint response, gpointer data) {
    auto* pending = static_cast<FilePending*>(data);
    Files result;
    if (response == GTK_RESPONSE_ACCEPT) {
        auto files = chosen(GTK_FILE_CHOOSER(native), *pending);
        if (!files.empty()) result = std::move(files);
    }
    pending->answer(std::move(result));
    gtk_native_dialog_destroy(native);
    g_object_unref(native);
}

void show_file_dialog(FileDialogKind kind, FileDialogOptions options, FileAnswer answer) {
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    if (kind == FileDialogKind::Folder) action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    if (kind == FileDialogKind::Save) action = GTK_FILE_CHOOSER_ACTION_SAVE;
    const std::string title =
        options.title ? *options.title : std::string(default_file_dialog_title(kind));
    GtkFileChooserNative* native =
        gtk_file_chooser_native_new(title.c_str(), nullptr, action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    if (kind == FileDialogKind::OpenFiles) gtk_file_chooser_set_select_multiple(chooser, TRUE);
    if (kind == FileDialogKind::Save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (kind != FileDialogKind::Folder) {
        for (const FileTypeFilter& f : options.filters) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, f.name.c_str());
            for (const std::string& extension : f.extensions)
                gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
            gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
        }
    }
    if (auto directory = usable_directory(options))
        gtk_file_chooser_set_current_folder(chooser, directory->c_str());
    if (kind == FileDialogKind::Save && options.file_name)
        gtk_file_chooser_set_current_name(chooser, options.file_name->c_str());
    auto* pending = new FilePending{kind, std::move(options.filters), std::move(answer)};
    g_signal_connect_data(
        native, "response", G_CALLBACK(on_file_response), pending,
        [](gpointer data, GClosure*) { delete static_cast<FilePending*>(data); }, GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

void post_file_dialog(FileDialogKind kind, FileDialogOptions options, FileAnswer answer) {
    pellix::run_on_event_loop_thread(
        [kind, options = std::move(options), answer = std::move(answer)]() mutable {
            show_file_dialog(kind, std::move(options), std::move(answer));
        });
}

template <typename T>
std::shared_ptr<runtime::OneshotSender<T>> shared_sender(runtime::OneshotSender<T> sender) {
    return std::make_shared<runtime::OneshotSender<T>>(std::move(sender));
}

class GtkDialogBackend final : public DialogBackend {
public:
    DialogFuture<MessageDialogAnswer> run_message_dialog(MessageDialogOptions options) override {
        auto pair = runtime::oneshot<MessageDialogAnswer>();
        pellix::run_on_event_loop_thread(
            [options = std::move(options), reply = shared_sender(std::move(pair.sender))] {
                show_message_dialog(options, std::move(*reply));
            });
        return std::move(pair.receiver);
    }
    DialogFuture<std::optional<PickedFile>> select_file(FileDialogOptions options) override {
        return one(FileDialogKind::OpenFile, std::move(options));
    }
    DialogFuture<Files> select_files(FileDialogOptions options) override {
        auto pair = runtime::oneshot<Files>();
        post_file_dialog(FileDialogKind::OpenFiles, std::move(options),
                         [reply = shared_sender(std::move(pair.sender))](Files files) {
                             (void)reply->send(std::move(files));
                         });
        return std::move(pair.receiver);
    }
    DialogFuture<std::optional<PickedFile>> select_folder(FileDialogOptions options) override {
        return one(FileDialogKind::Folder, std::move(options));
    }
    DialogFuture<std::optional<PickedFile>> select_save_path(FileDialogOptions options) override {
        return one(FileDialogKind::Save, std::move(options));
    }

private:
    static DialogFuture<std::optional<PickedFile>> one(FileDialogKind kind,
                                                       FileDialogOptions options) {
        auto pair = runtime::oneshot<std::optional<PickedFile>>();
        post_file_dialog(kind, std::move(options),
                         [reply = shared_sender(std::move(pair.sender))](Files files) {
                             std::optional<PickedFile> first;
                             if (files && !files->empty()) first = std::move(files->front());
                             (void)reply->send(std::move(first));
                         });
        return std::move(pair.receiver);
    }
};

}  // namespace

std::shared_ptr<DialogBackend> gtk_dialog_backend() {
    return std::make_shared<GtkDialogBackend>();
}

}  // namespace velmora::dialog
