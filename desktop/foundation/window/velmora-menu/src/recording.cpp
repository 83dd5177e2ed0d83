#include <algorithm>
#include <map>

#include "velmora/json/writer.hpp"
#include "velmora/menu/menu.hpp"

namespace velmora::menu {

struct RecordedEntry {
    EntrySpec spec;  // children live in `entries`
    std::vector<RecordedEntry> entries;
};

struct RecordingMenuLayer::Shared {
    std::vector<std::string> operations;
    std::vector<std::pair<std::string, const std::vector<RecordedEntry>*>> roots;
};

namespace {

std::string quoted(std::string_view text) {
    std::string out;
    json::append_string(out, text);
    return out;
}

std::string path_text(const std::vector<std::size_t>& path) {
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (i) out += '/';
        out += std::to_string(path[i]);
    }
    return out;
}

RecordedEntry record(const EntrySpec& spec) {
    RecordedEntry entry{spec, {}};
    entry.spec.children.clear();
    for (const EntrySpec& child : spec.children) entry.entries.push_back(record(child));
    return entry;
}

class RecordedContainer : public MenuContainer {
public:
    RecordedContainer(std::string name, std::vector<std::size_t> path,
                      std::vector<RecordedEntry>* entries,
                      std::shared_ptr<RecordingMenuLayer::Shared> shared)
        : name_(std::move(name)), path_(std::move(path)), entries_(entries), shared_(shared) {}

    std::size_t size() const override { return entries_->size(); }
    Status insert(std::size_t position, const EntrySpec& entry) override {
        if (position > entries_->size())
            return Err("Failed to insert menu entry at position " + std::to_string(position) +
                       ": the menu has " + std::to_string(entries_->size()) + " entries");
        entries_->insert(entries_->begin() + std::ptrdiff_t(position), record(entry));
        children_.clear();
        log("insert", position,
            std::string(kind_name(entry.kind)) + " " +
                quoted(entry.kind == EntryKind::Separator ? "" : entry.label));
        return {};
    }
    Status remove(std::size_t position) override {
        if (position >= entries_->size()) return {};
        entries_->erase(entries_->begin() + std::ptrdiff_t(position));
        children_.clear();
        log("remove", position, "");
        return {};
    }
    MenuContainer* submenu(std::size_t position) override {
        if (position >= entries_->size() || (*entries_)[position].spec.kind != EntryKind::Submenu)
            return nullptr;
        std::vector<std::size_t> path = path_;
        path.push_back(position);
        auto& child = children_[position];
        child = std::make_unique<RecordedContainer>(name_, path, &(*entries_)[position].entries,
                                                    shared_);
        return child.get();
    }
    Status set_enabled(std::size_t position, bool enabled) override {
        if (position >= entries_->size()) return Err("No menu entry at that position");
        (*entries_)[position].spec.enabled = enabled;
        log("enable", position, enabled ? "true" : "false");
        return {};
    }

private:
    void log(const char* what, std::size_t position, const std::string& rest) {
        std::vector<std::size_t> path = path_;
        path.push_back(position);
        std::string line = name_ + " " + what + " " + path_text(path);
        if (!rest.empty()) line += " " + rest;
        shared_->operations.push_back(std::move(line));
    }

protected:
    std::string name_;
    std::vector<std::size_t> path_;
    std::vector<RecordedEntry>* entries_;
    std::shared_ptr<RecordingMenuLayer::Shared> shared_;
    std::map<std::size_t, std::unique_ptr<RecordedContainer>> children_;
};

class RecordedRoot final : public RootMenu {
public:
    RecordedRoot(std::string name, std::shared_ptr<RecordingMenuLayer::Shared> shared)
        : name_(name), shared_(shared), body_(std::move(name), {}, &entries_, shared) {
        shared_->roots.push_back({name_, &entries_});
    }
    ~RecordedRoot() override {
        auto& roots = shared_->roots;
        roots.erase(std::remove_if(roots.begin(), roots.end(),
                                   [&](const auto& r) { return r.second == &entries_; }),
                    roots.end());
    }
    std::size_t size() const override { return body_.size(); }
    Status insert(std::size_t p, const EntrySpec& e) override { return body_.insert(p, e); }
    Status remove(std::size_t p) override { return body_.remove(p); }
    MenuContainer* submenu(std::size_t p) override { return body_.submenu(p); }
    Status set_enabled(std::size_t p, bool e) override { return body_.set_enabled(p, e); }
    Status popup(const PopupTarget& target) override {
        shared_->operations.push_back(name_ + " popup " + std::to_string(target.window));
        return {};
    }
    Status init_for_window(const MenuWindow& window, WindowMenuTheme theme, bool) override {
        if (!windows_.emplace(window.window, theme).second)
            return Err(std::string(kAlreadyInitialized));
        shared_->operations.push_back(name_ + " init " + std::to_string(window.window));
        return {};
    }
    void set_window_menu_theme(std::uint64_t window, WindowMenuTheme theme) override {
        windows_[window] = theme;
    }

private:
    std::string name_;
    std::shared_ptr<RecordingMenuLayer::Shared> shared_;
    std::vector<RecordedEntry> entries_;
    std::map<std::uint64_t, WindowMenuTheme> windows_;
    RecordedContainer body_;
};

void describe(const std::string& name, const std::vector<RecordedEntry>& entries,
              std::vector<std::size_t>& path, std::vector<std::string>& out) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        path.push_back(i);
        const EntrySpec& s = entries[i].spec;
        std::string line = name + " entry " + path_text(path) + " " +
                           std::string(kind_name(s.kind)) + " " +
                           quoted(s.kind == EntryKind::Separator ? "" : s.label);
        if (s.kind == EntryKind::Check && s.checked) line += " checked";
        if (!s.enabled) line += " disabled";
        if (s.accelerator) line += " accel=" + display_text(*s.accelerator);
        out.push_back(std::move(line));
        describe(name, entries[i].entries, path, out);
        path.pop_back();
    }
}

}  // namespace

RecordingMenuLayer::RecordingMenuLayer() : shared_(std::make_shared<Shared>()) {}
RecordingMenuLayer::~RecordingMenuLayer() = default;

std::unique_ptr<RootMenu> RecordingMenuLayer::create_root(std::string name, bool) {
    return std::make_unique<RecordedRoot>(std::move(name), shared_);
}

std::vector<std::string> RecordingMenuLayer::take_operations() {
    return std::exchange(shared_->operations, {});
}

std::vector<std::string> RecordingMenuLayer::entries() const {
    std::vector<std::string> out;
    for (const auto& [name, entries] : shared_->roots) {
        std::vector<std::size_t> path;
        describe(name, *entries, path, out);
    }
    return out;
}

}  // namespace velmora::menu
