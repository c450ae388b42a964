// Quorvel web UI entry point. The pages mount into the element with id "app".
(function () {
  "use strict";
  var app = document.getElementById("app");
  if (app) {
    app.textContent = "The Quorvel web UI is loading.";
  }
})();
