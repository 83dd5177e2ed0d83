// Installed before the page's own code: the window's parameters, the state manager that holds
// states until the page listens, and the way events go back to the program.
(function () {
  window.WINDOW_ID = parseInt("###WINDOW_ID###", 10);
  window.UNIT_MODE = "###UNIT_MODE###";

  class ScreenPickerStateManager {
    constructor() {
      this.listeners = [];
      this.queue = [];
    }
    updateState(text) {
      const state = JSON.parse(text);
      if (this.listeners.length > 0) {
        for (const listener of this.listeners.slice()) listener(state);
      } else {
        this.queue.push(state);
      }
    }
    addStateListener(listener) {
      this.listeners.push(listener);
      if (this.queue.length > 0) {
        const queued = this.queue;
        this.queue = [];
        for (const state of queued) listener(state);
      }
    }
    removeStateListener(listener) {
      this.listeners = this.listeners.filter((l) => l !== listener);
    }
  }

  window.stateManager = new ScreenPickerStateManager();
  window.sendEvent = (event) => window.ipc.postMessage(JSON.stringify(event));
})();
