// The shell's global object, added to pages of the console's origin before the
// page's own code runs. Its presence tells the console that it runs inside the
// desktop program; shell.open hands an address to the shell, which opens http
// and https addresses in the system browser. cloudBaseUrl is the cloud account
// service's address from the shell's environment, empty for none; the shell
// puts it in place of the marked empty text on the last line.
(function (cloudBaseUrl) {
  'use strict';
  if (window.__VELNORA__) return;
  window.__VELNORA__ = {
    shell: {
      open: function (url) {
        return new Promise(function (resolve, reject) {
          try {
            window.webkit.messageHandlers.velnoraShell.postMessage(String(url));
            resolve();
          } catch (e) {
            reject(e);
          }
        });
      },
    },
    cloudBaseUrl: cloudBaseUrl,
  };
})(/*CLOUD_BASE_URL*/ '');
