#include "velmora/window/bridge.hpp"

#include "velmora/json/writer.hpp"

namespace velmora::window {
namespace {

constexpr std::string_view kBridgeScript = R"JS((function () {
  "use strict";
  const VELMORA_PLATFORM = "###PLATFORM###";
  const VELMORA_EXECUTION_SCOPE = "###EXECUTION_SCOPE###";
  const VELMORA_ROOT = "###ROOT###";
  const VELMORA_VERSION = "###VERSION###";
  const VELMORA_INITIAL_THEME = "###INITIAL_THEME###";
  const LOW_REFRESH_INTERVAL = 50;
  const HIGH_REFRESH_INTERVAL = 8;
  const MAX_QUEUED_INCOMING_MESSAGES = 256;

  const handler = window.webkit.messageHandlers.velmora;
  const postMessage = (text) => handler.postMessage(String(text));
  window.ipc = Object.freeze({ postMessage });

  class VelmoraIPCManager {
    constructor() {
      this.listeners = [];
      this.queuedIncomingMessages = [];
      this.droppedIncomingMessages = false;
      this.control = null;
    }
    send(message) {
      postMessage(JSON.stringify({ type: "ipc", message }));
    }
    forward(message) {
      if (this.listeners.length === 0) {
        if (this.droppedIncomingMessages) return;
        if (this.queuedIncomingMessages.length >= MAX_QUEUED_INCOMING_MESSAGES) {
          this.queuedIncomingMessages = [];
          this.droppedIncomingMessages = true;
          return;
        }
        this.queuedIncomingMessages.push(message);
        return;
      }
      for (const listener of this.listeners.slice()) listener(message);
    }
    addMessageListener(callback) {
      if (this.droppedIncomingMessages) {
        this.droppedIncomingMessages = false;
        if (this.control) this.control.send({ type: "stale-snapshot" });
      } else if (this.queuedIncomingMessages.length > 0) {
        console.log("Velmora IPC RPC: sending queued incoming messages to listeners");
        const queued = this.queuedIncomingMessages;
        this.queuedIncomingMessages = [];
        for (const message of queued) callback(message);
      }
      this.listeners.push(callback);
    }
    removeMessageListener(callback) {
      this.listeners = this.listeners.filter((l) => l !== callback);
    }
  }

  class VelmoraControlManager {
    send(message) {
      postMessage(JSON.stringify({ type: "control", message }));
    }
  }

  class VelmoraViewManager {
    constructor(control) {
      this.control = control;
      this.views = new Map();
      this.mirrored = new Map();
      this.sizingMode = new Map();
      this.lastViewPositions = new Map();
      this.lastScreenSize = null;
      this.lastMirrored = new Map();
      this.lastSizingMode = new Map();
      this.viewUpdateInterval = null;
      this.currentInterval = LOW_REFRESH_INTERVAL;
      this.lastChangeTime = 0;
      this.onResize = () => this.onViewsUpdate();
    }
    register(channel, element, options) {
      if (this.views.size === 0) this.startTimer(LOW_REFRESH_INTERVAL);
      this.views.set(channel, element);
      const mirrored = options && options.mirrored != null ? options.mirrored : false;
      this.mirrored.set(channel, mirrored);
      this.sizingMode.set(channel, options && options.sizingMode === "fill" ? "fill" : "contain");
    }
    unregister(channel) {
      this.views.delete(channel);
      this.mirrored.delete(channel);
      this.sizingMode.delete(channel);
    }
    startTimer(interval) {
      this.stopTimer();
      window.addEventListener("resize", this.onResize);
      this.currentInterval = interval;
      this.viewUpdateInterval = setInterval(() => this.tick(), interval);
    }
    stopTimer() {
      window.removeEventListener("resize", this.onResize);
      if (this.viewUpdateInterval !== null) clearInterval(this.viewUpdateInterval);
      this.viewUpdateInterval = null;
    }
    tick() {
      if (this.onViewsUpdate()) this.lastChangeTime = Date.now();
      if (this.views.size === 0) {
        this.stopTimer();
        return;
      }
      const recent = Date.now() - this.lastChangeTime < 100;
      if (recent && this.currentInterval === LOW_REFRESH_INTERVAL) {
        this.startTimer(HIGH_REFRESH_INTERVAL);
      } else if (!recent && this.currentInterval === HIGH_REFRESH_INTERVAL) {
        this.startTimer(LOW_REFRESH_INTERVAL);
      }
    }
    onViewsUpdate() {
      const width = window.innerWidth;
      const height = window.innerHeight;
      const positions = new Map();
      for (const [channel, element] of this.views) {
        const r = element.getBoundingClientRect();
        positions.set(channel, {
          xRatio: r.left / width,
          yRatio: r.top / height,
          widthRatio: r.width / width,
          heightRatio: r.height / height,
        });
      }
      let changed = positions.size !== this.lastViewPositions.size;
      for (const [channel, p] of positions) {
        const last = this.lastViewPositions.get(channel);
        if (!last || last.xRatio !== p.xRatio || last.yRatio !== p.yRatio ||
            last.widthRatio !== p.widthRatio || last.heightRatio !== p.heightRatio) {
          changed = true;
        }
        if (this.lastMirrored.get(channel) !== this.mirrored.get(channel)) changed = true;
        if (this.lastSizingMode.get(channel) !== this.sizingMode.get(channel)) changed = true;
      }
      if (!this.lastScreenSize || this.lastScreenSize.width !== width ||
          this.lastScreenSize.height !== height) {
        changed = true;
      }
      if (!changed) return false;
      const updates = [];
      for (const [channel, p] of positions) {
        updates.push({
          channel,
          xRatio: p.xRatio,
          yRatio: p.yRatio,
          widthRatio: p.widthRatio,
          heightRatio: p.heightRatio,
          mirrored: this.mirrored.get(channel),
          sizing_mode: this.sizingMode.get(channel),
        });
      }
      this.control.send({ type: "update-framebuffer-views", updates });
      this.lastViewPositions = positions;
      this.lastScreenSize = { width, height };
      this.lastMirrored = new Map(this.mirrored);
      this.lastSizingMode = new Map(this.sizingMode);
      return true;
    }
  }

  class VelmoraDragManager {
    constructor(control) {
      this.control = control;
      this.onMouseDown = (event) => {
        if (event.button !== 0 || (event.detail !== 1 && event.detail !== 2)) return;
        event.preventDefault();
        event.stopImmediatePropagation();
        this.control.send({ type: event.detail === 1 ? "start-dragging" : "toggle-maximize" });
      };
      this.onMouseUp = () => {};
    }
    register(element) {
      element.addEventListener("mousedown", this.onMouseDown);
      element.addEventListener("mouseup", this.onMouseUp);
    }
    unregister(element) {
      element.removeEventListener("mousedown", this.onMouseDown);
      element.removeEventListener("mouseup", this.onMouseUp);
    }
  }

  class VelmoraResourceManager {
    getUrl(tag, parts, params) {
      if (!tag) throw new Error("Tag is required");
      const list = Array.isArray(parts) ? parts : parts === undefined || parts === null ? [] : [parts];
      const path = list.map((part) => encodeURIComponent(part)).join("/");
      const query = params ? new URLSearchParams(params).toString() : "";
      return "velmora://resource/" + tag + "/" + path + "?" + query;
    }
  }

  class VelmoraShortcutManager {
    constructor(control) {
      this.control = control;
      this.onKeyUp = (event) => {
        if (!event.ctrlKey && !event.shiftKey && !event.metaKey && !event.altKey) return;
        this.control.send({
          type: "shortcut",
          ctrl: event.ctrlKey,
          shift: event.shiftKey,
          meta: event.metaKey,
          alt: event.altKey,
          code: event.code,
        });
        event.preventDefault();
        event.stopPropagation();
      };
    }
    register() {
      window.addEventListener("keyup", this.onKeyUp);
    }
  }

  class VelmoraWindowManager {
    constructor(control) {
      this.control = control;
      this.fitContainer = null;
      this.options = null;
      this.observer = new ResizeObserver((entries) => this.onContainerResize(entries));
    }
    registerFitContainer(element, options) {
      if (this.fitContainer) this.unregisterFitContainer(this.fitContainer);
      this.fitContainer = element;
      this.options = options || null;
      this.observer.observe(element);
    }
    unregisterFitContainer(element) {
      this.observer.unobserve(element);
      if (this.fitContainer === element) {
        this.fitContainer = null;
        this.options = null;
      }
    }
    onContainerResize(entries) {
      if (entries.length === 0) return;
      const { width, height } = entries[0].contentRect;
      const maxWidth = (this.options && this.options.maxWidth) || 500;
      const maxHeight = (this.options && this.options.maxHeight) || 800;
      const clippedWidth = Math.min(width, maxWidth);
      const clippedHeight = Math.min(height, maxHeight);
      console.log("VelmoraWindowManager: fit container resized", width, height);
      if (clippedWidth > 20 && clippedHeight > 20) this.setSize(clippedWidth, clippedHeight + 1);
    }
    setSize(width, height) {
      this.control.send({ type: "set-size", width: Math.round(width), height: Math.round(height) });
    }
    setMinSize(width, height) {
      this.control.send({ type: "set-min-size", width: Math.round(width), height: Math.round(height) });
    }
  }

  class VelmoraFullscreenManager {
    constructor(control) {
      this.control = control;
      this.listeners = [];
      this._isFullscreen = false;
    }
    updateFullscreenStatus(isFullscreen) {
      if (isFullscreen === this._isFullscreen) return;
      this._isFullscreen = isFullscreen;
      for (const listener of this.listeners.slice()) listener(isFullscreen);
    }
    isFullscreen() {
      return this._isFullscreen;
    }
    addListener(callback) {
      this.listeners.push(callback);
    }
    removeListener(callback) {
      this.listeners = this.listeners.filter((l) => l !== callback);
    }
  }

  class Velmora {
    constructor() {
      this.ipc = new VelmoraIPCManager();
      this.control = new VelmoraControlManager();
      this.ipc.control = this.control;
      this.view = new VelmoraViewManager(this.control);
      this.drag = new VelmoraDragManager(this.control);
      this.resource = new VelmoraResourceManager();
      this.shortcut = new VelmoraShortcutManager(this.control);
      this.window = new VelmoraWindowManager(this.control);
      this.fullscreen = new VelmoraFullscreenManager(this.control);
      this.platform = VELMORA_PLATFORM;
      this.root = VELMORA_ROOT;
      this.executionScope = VELMORA_EXECUTION_SCOPE;
      this.version = VELMORA_VERSION;
      this.initialTheme = VELMORA_INITIAL_THEME;
    }
  }

  window.velmora = new Velmora();
})();
)JS";

// Text as the contents of a double-quoted JavaScript string: a JSON string without its quotes.
std::string js_string_contents(std::string_view text) {
    std::string quoted;
    json::append_string(quoted, text);
    return quoted.substr(1, quoted.size() - 2);
}

void replace_all(std::string& text, std::string_view placeholder, const std::string& value) {
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
}

}  // namespace

std::string_view bridge_script_template() {
    return kBridgeScript;
}

std::string build_init_script(std::string_view version, const std::optional<std::string>& root,
                              pellix::Theme theme, std::string_view execution_scope) {
    std::string script(kBridgeScript);
    replace_all(script, "###PLATFORM###", "linux");
    replace_all(script, "###VERSION###", js_string_contents(version));
    replace_all(script, "###INITIAL_THEME###", theme == pellix::Theme::Dark ? "dark" : "light");
    replace_all(script, "###EXECUTION_SCOPE###", js_string_contents(execution_scope));
    if (root) replace_all(script, "###ROOT###", js_string_contents(*root));
    return script;
}

}  // namespace velmora::window
