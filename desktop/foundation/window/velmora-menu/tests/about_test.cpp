// The About box's texts and the predefined entries' labels and accelerators.

#include <gtest/gtest.h>

#include "velmora/menu/menu.hpp"

namespace velmora::menu {
namespace {

TEST(About, TextAndTitleFromTheFieldsPresent) {
    AboutInfo empty;
    AboutInfo named;
    named.name = "Velmora";
    AboutInfo full = named;
    full.version = "2.1";
    full.version_detail = "build 7";
    full.authors = {"Ada", "Bo"};
    full.license = "MIT";
    full.website = "https://example.org";
    full.website_label = "Home";
    full.note = "A note";
    full.footnote = "Small print";
    full.other_text = "never shown";
    AboutInfo detail_only;
    detail_only.version_detail = "build 7";
    AboutInfo label_only;
    label_only.website_label = "Home";
    AboutInfo site_only;
    site_only.website = "https://example.org";
    struct Case {
        const char* what;
        AboutInfo info;
        const char* title;
        const char* text;
    } cases[] = {
        {"empty", empty, "About ", ""},
        {"name", named, "About Velmora", "Name: Velmora\n"},
        {"full", full, "About Velmora",
         "Name: Velmora\nVersion: 2.1 (build 7)\nAuthors: Ada, Bo\nLicense: MIT\n"
         "Website: Home https://example.org\n\nA note\n\nSmall print\n"},
        {"detail without version", detail_only, "About ", ""},
        {"label alone", label_only, "About ", "Website: Home\n"},
        {"site alone", site_only, "About ", "Website: https://example.org\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(about_title(c.info), c.title) << c.what;
        EXPECT_EQ(about_text(c.info), c.text) << c.what;
    }
    EXPECT_EQ(format_about_version(full), "2.1 (build 7)");
    EXPECT_EQ(format_about_version(detail_only), std::nullopt);
}

TEST(Predefined, LabelsAndAccelerators) {
    struct Case {
        Predefined kind;
        const char* label;
        const char* accelerator;  // "" for none
    } cases[] = {
        {Predefined::Copy, "&Copy", "Ctrl+C"},
        {Predefined::Cut, "Cu&t", "Ctrl+X"},
        {Predefined::Paste, "&Paste", "Ctrl+V"},
        {Predefined::SelectAll, "Select &All", "Ctrl+A"},
        {Predefined::Undo, "Undo", "Ctrl+Z"},
        {Predefined::Redo, "Redo", "Ctrl+Y"},
        {Predefined::Minimize, "&Minimize", "Ctrl+M"},
        {Predefined::Maximize, "Ma&ximize", ""},
        {Predefined::Hide, "&Hide", "Ctrl+H"},
        {Predefined::HideOthers, "Hide Others", "Ctrl+Alt+H"},
        {Predefined::ShowAll, "Show All", ""},
        {Predefined::Close, "Close", "Alt+F4"},
        {Predefined::Exit, "&Exit", ""},
        {Predefined::About, "&About", ""},
        {Predefined::Services, "Services", ""},
        {Predefined::BringAllToFront, "Bring All to Front", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(default_label(c.kind), c.label) << predefined_name(c.kind);
        auto accelerator = default_accelerator_for(c.kind);
        EXPECT_EQ(accelerator ? display_text(*accelerator) : "", c.accelerator)
            << predefined_name(c.kind);
    }
}

}  // namespace
}  // namespace velmora::menu
