#include <gtk/gtk.h>

#include "velmora/menu/menu.hpp"

namespace velmora::menu {

std::optional<std::string> format_about_version(const AboutInfo& info) {
    if (!info.version) return std::nullopt;
    std::string text = *info.version;
    if (info.version_detail) text += " (" + *info.version_detail + ")";
    return text;
}

std::string about_text(const AboutInfo& info) {
    std::string text;
    if (info.name) text += "Name: " + *info.name + "\n";
    if (auto version = format_about_version(info)) text += "Version: " + *version + "\n";
    if (!info.authors.empty()) {
        text += "Authors: ";
        for (std::size_t i = 0; i < info.authors.size(); ++i) {
            if (i) text += ", ";
            text += info.authors[i];
        }
        text += "\n";
    }
    if (info.license) text += "License: " + *info.license + "\n";
    if (info.website_label && info.website)
        text += "Website: " + *info.website_label + " " + *info.website + "\n";
    else if (info.website_label || info.website)
        text += "Website: " + (info.website_label ? *info.website_label : *info.website) + "\n";
    if (info.note) text += "\n" + *info.note + "\n";
    if (info.footnote) text += "\n" + *info.footnote + "\n";
    return text;
}

std::string about_title(const AboutInfo& info) {
    return "About " + info.name.value_or("");
}

void show_about_dialog(const AboutInfo& info) {
    // No parent and not modal: the box outlives the window it came from, and each activation
    // opens one more.
    GtkWidget* box = gtk_message_dialog_new(nullptr, GtkDialogFlags(0), GTK_MESSAGE_INFO,
                                            GTK_BUTTONS_OK, "%s", about_text(info).c_str());
    gtk_window_set_title(GTK_WINDOW(box), about_title(info).c_str());
    g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show_all(box);
}

}  // namespace velmora::menu
