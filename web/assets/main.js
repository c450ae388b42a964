// Quorvel web UI: the profile entry page (/profile) and the entity-resolution
// results page (/er). Every view is built here from the server's JSON
// answers. Text that comes from data (file names, values, field names) is
// always inserted as text nodes, never parsed as HTML.
(function () {
  "use strict";

  // ---- small helpers ------------------------------------------------------

  // el("div", {class: "x", onclick: fn}, child, "text", ...): children that
  // are strings become text nodes.
  function el(tag, attrs) {
    var node = document.createElement(tag);
    if (attrs) {
      Object.keys(attrs).forEach(function (k) {
        var v = attrs[k];
        if (v === undefined || v === null || v === false) return;
        if (k === "class") node.className = v;
        else if (k === "text") node.textContent = v;
        else if (k === "style") node.setAttribute("style", v);
        else if (k.slice(0, 2) === "on" && typeof v === "function") node.addEventListener(k.slice(2), v);
        else node.setAttribute(k, v === true ? "" : String(v));
      });
    }
    for (var i = 2; i < arguments.length; i++) append(node, arguments[i]);
    return node;
  }

  function append(node, child) {
    if (child === undefined || child === null || child === false) return;
    if (Array.isArray(child)) { child.forEach(function (c) { append(node, c); }); return; }
    node.appendChild(typeof child === "string" || typeof child === "number" ? document.createTextNode(String(child)) : child);
  }

  function clear(node) { while (node.firstChild) node.removeChild(node.firstChild); return node; }
  function $(id) { return document.getElementById(id); }
  function num(v) { var n = Number(v); return isFinite(n) ? n : 0; }
  function pct1(ratio) { return (num(ratio) * 100).toFixed(1) + "%"; }
  // At most two decimals, trailing zeros dropped.
  function pct2(value) { return String(Math.round(num(value) * 100) / 100) + "%"; }
  function plural(n, one, many) { return n === 1 ? one : many; }
  function capitalise(s) { s = String(s || ""); return s ? s.charAt(0).toUpperCase() + s.slice(1) : ""; }
  function entries(obj) {
    if (!obj) return [];
    if (Array.isArray(obj)) return obj.map(function (v, i) { return [String(i), v]; });
    return Object.keys(obj).map(function (k) { return [k, obj[k]]; });
  }
  var uid = 0;
  function nextId(prefix) { uid += 1; return prefix + uid; }

  // ---- notifications --------------------------------------------------------

  function notify(kind, title, message, timeout) {
    var opts = { title: title, message: message, position: "topRight", timeout: timeout || 4000 };
    if (window.iziToast && typeof window.iziToast[kind] === "function") {
      // iziToast writes the title and message as HTML; data never reaches
      // here unescaped.
      opts.title = escapeText(title);
      opts.message = escapeText(message);
      window.iziToast[kind](opts);
    }
    var log = $("notifications");
    if (!log) {
      log = el("div", { id: "notifications", class: "visually-hidden", "aria-live": "polite" });
      document.body.appendChild(log);
    }
    log.appendChild(el("div", { "data-kind": kind }, title + ": " + message));
  }

  function escapeText(s) {
    var d = document.createElement("div");
    d.textContent = String(s === undefined || s === null ? "" : s);
    return d.innerHTML;
  }

  // ---- HTTP -----------------------------------------------------------------

  // Answers the parsed JSON; a non-2xx answer rejects with the server's text.
  function fetchJson(url, options) {
    return fetch(url, options).then(function (res) {
      return res.text().then(function (body) {
        if (!res.ok) throw new Error(body.trim() || res.status + " " + res.statusText);
        try { return { data: JSON.parse(body), headers: res.headers }; }
        catch (e) { throw new Error("The server's answer is not JSON: " + body.slice(0, 200)); }
      });
    });
  }

  function download(name, text, type) {
    var blob = new Blob([text], { type: type || "application/json" });
    var url = URL.createObjectURL(blob);
    var a = el("a", { href: url, download: name });
    document.body.appendChild(a);
    a.click();
    setTimeout(function () { URL.revokeObjectURL(url); a.remove(); }, 1000);
  }

  // ---- colour ramps -----------------------------------------------------------

  var RAMPS = {
    slate: ["#f8fafc", "#f1f5f9", "#e2e8f0", "#cbd5e1", "#94a3b8", "#64748b", "#475569", "#334155", "#1e293b", "#0f172a"],
    amber: ["#fffbeb", "#fef3c7", "#fde68a", "#fcd34d", "#fbbf24", "#f59e0b", "#d97706", "#b45309", "#92400e", "#78350f"],
    teal: ["#f0fdfa", "#ccfbf1", "#99f6e4", "#5eead4", "#2dd4bf", "#14b8a6", "#0d9488", "#0f766e", "#115e59", "#134e4a"]
  };

  function luminance(hex) {
    var c = [1, 3, 5].map(function (i) { return parseInt(hex.substr(i, 2), 16) / 255; });
    var lin = c.map(function (v) { return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); });
    return 0.2126 * lin[0] + 0.7152 * lin[1] + 0.0722 * lin[2];
  }

  function pill(ramp, ratio, label) {
    var r = Math.max(0, Math.min(1, num(ratio)));
    var colour = RAMPS[ramp][Math.round(r * 9)];
    var text = luminance(colour) > 0.55 ? "#212529" : "#ffffff";
    return el("span", { class: "pill", style: "background:" + colour + ";color:" + text, title: label },
      (r * 100).toFixed(1) + "%");
  }

  // ---- completeness bar -------------------------------------------------------

  var COMPLETENESS_BUCKETS = [
    { label: "0–50%", max: 50, colour: "#f44336" },
    { label: "51–70%", max: 70, colour: "#ff9800" },
    { label: "71–85%", max: 85, colour: "#ffc107" },
    { label: "86–99%", max: 99, colour: "#8bc34a" },
    { label: "100%", max: 100, colour: "#4caf50" }
  ];

  // PopulationDist counts records by their number of populated fields
  // (index or key = populated fields).
  function completenessBuckets(dist, fieldCount) {
    var counts = COMPLETENESS_BUCKETS.map(function () { return 0; });
    var total = 0;
    entries(dist).forEach(function (kv) {
      var filled = num(kv[0]);
      var records = num(kv[1]);
      if (!records) return;
      var percent = fieldCount > 0 ? Math.round(filled / fieldCount * 100) : 0;
      for (var i = 0; i < COMPLETENESS_BUCKETS.length; i++) {
        if (percent <= COMPLETENESS_BUCKETS[i].max) { counts[i] += records; break; }
      }
      total += records;
    });
    return COMPLETENESS_BUCKETS.map(function (b, i) {
      return { label: b.label, colour: b.colour, records: counts[i], share: total ? counts[i] / total : 0 };
    });
  }

  function completenessBar(dist, fieldCount) {
    var bar = el("div", { class: "completeness-bar", role: "img", "aria-label": "Record completeness" });
    completenessBuckets(dist, fieldCount).forEach(function (b) {
      if (!b.records) return;
      var tip = b.label + " populated: " + Math.round(b.share * 100) + "% of records";
      bar.appendChild(el("span", {
        class: "completeness-segment", style: "width:" + (b.share * 100) + "%;background:" + b.colour,
        title: tip, "data-bs-toggle": "tooltip", "data-bucket": b.label
      }));
    });
    return bar;
  }

  // ---- reason labels ------------------------------------------------------------

  var OUTLIER_REASONS = {
    unexpected_value: ["Unexpected", "danger"], rare_category: ["Rare", "warning"],
    structure_unusual: ["Structure", "warning"], length_short: ["Too short", "warning"],
    length_long: ["Too long", "warning"], numeric_low: ["Numeric low", "warning"],
    numeric_high: ["Numeric high", "warning"], near_constant: ["Near-constant", "info"],
    type_drift: ["Type drift", "secondary"], locale_inconsistent: ["Locale", "secondary"],
    date_out_of_range: ["Date range", "secondary"]
  };
  var VALIDATION_REASONS = {
    Missing: ["Missing", "danger"], TooLong: ["Too long", "danger"], BelowMin: ["Below min", "danger"],
    AboveMax: ["Above max", "danger"], RegexMismatch: ["Regex mismatch", "danger"],
    InvalidFormat: ["Invalid format", "danger"], TooShort: ["Too short", "warning"],
    NotInAllowedSet: ["Not in allowed set", "warning"], TrimNeeded: ["Trim needed", "warning"],
    SuspiciousCase: ["Suspicious case", "warning"]
  };

  function reasonBadge(table, code, isOutlier) {
    var known = table[code];
    var label = known ? known[0] : (isOutlier ? String(code).replace(/_/g, " ") : String(code));
    var colour = known ? known[1] : "secondary";
    return el("span", { class: "badge me-1 text-bg-" + colour }, label);
  }

  function severityBadge(sev, isOutlier) {
    var text = sev || (isOutlier ? "" : "Info");
    var colour = "secondary";
    if (isOutlier) colour = text === "Severe" ? "danger" : text === "Investigate" ? "warning" : "secondary";
    else colour = text === "Error" ? "danger" : text === "Warning" ? "warning" : "secondary";
    return el("span", { class: "badge text-bg-" + colour }, text || "None");
  }

  // ---- MDM catalogue for the choosers ---------------------------------------------

  var MDM_FIELDS = {
    Person: [["Title", "Title"], ["FirstName", "First Name"], ["MiddleName", "Middle Names"], ["LastName", "Last Name"],
      ["MaidenName", "Last Name"], ["DateOfBirth", "Date Of Birth"], ["Gender", "Gender"],
      ["EmailAddress", "Email Address"], ["PhoneNumber", "Phone Number"], ["Mobile", "Mobile Phone Number"]],
    Location: [["Region", "Region"], ["Country", "Country"], ["State", "State"], ["City", "City"], ["County", "County"],
      ["Postcode", "Postcode"], ["Address", "Full Address or Partial Address"], ["Address2", "Alternative Address"],
      ["Street", "Street"], ["Address Line 1", "Building name, House/Plot No & Street"],
      ["Building", "Building Name or No"], ["Longitude", "Longitude"], ["Latitude", "Latitude"]],
    BankAccount: [["BankName", "Bank Name"], ["AccountName", "Name on Account"], ["AccountNumber", "Account Number"],
      ["SortCode", "Sort Code"], ["IBAN", "IBAN Number"], ["SWIFT", "SWIFT Code"], ["BIC", "Bank Identifier Code"],
      ["CurrencyCode", "Currency Code"], ["Vendor No", "Vendor Number"]],
    Organisation: [["OrganisationName", "Organisation Name"], ["OrganisationContact", "Organisation Contact"]],
    Product: [["Product Name", "Product or Item Name"], ["Unit Price", "Unit price"], ["Unit Cost", "Unit cost"],
      ["UOM", "Unit of Measure"], ["UDF", "User Defined Field, Attribute or Dimension"],
      ["Category", "Division, Category or Classification of Product/Item"],
      ["Vendor Item Inventory No.", "Vendor Item Inventory No."]],
    Finance: [["Posting Group", "Posting Group"]]
  };
  var MDM_TYPES = ["Person", "Organisation", "Location", "BankAccount", "Product"];
  var DATA_TYPES = ["String", "Integer", "Float", "Date", "CreditCard", "PhoneNumber", "Currency", "Email", "PostalCode"];

  // ---- browser storage ------------------------------------------------------------

  var RECENT_RUNS = "quorvel_recent_runs";
  var RECENT_SOURCES = "quorvel_recent_sources";
  var MAX_RECENT = 6;

  function readList(key) {
    try {
      var v = JSON.parse(localStorage.getItem(key) || "[]");
      return Array.isArray(v) ? v : [];
    } catch (e) { return []; }
  }
  function writeList(key, list) {
    try { localStorage.setItem(key, JSON.stringify(list.slice(0, MAX_RECENT))); } catch (e) { /* storage full or off */ }
  }

  function recordRun(summary, fileCount, source) {
    var now = new Date().toISOString();
    var src = { provider: source.provider, bucket: source.bucket, addedAt: now };
    var runs = readList(RECENT_RUNS);
    runs.unshift({ summary: summary, fileCount: fileCount, ranAt: now, source: src });
    writeList(RECENT_RUNS, runs);
    var sources = readList(RECENT_SOURCES).filter(function (s) {
      return !(s.provider === src.provider && s.bucket === src.bucket);
    });
    sources.unshift({ provider: src.provider, bucket: src.bucket, addedAt: now, fileCount: fileCount });
    writeList(RECENT_SOURCES, sources);
    renderRecent();
  }

  // ---- profile page state -------------------------------------------------------------

  var state = {
    files: [],          // the File objects of the last upload run
    uploadRuns: 0,      // upload runs made with the current files
    overrides: {},      // file name -> field -> kind -> value
    lastFileProfile: null,
    charts: []
  };

  function setOverride(fileNames, field, kind, value, inferred) {
    fileNames.forEach(function (fileName) {
      var perFile = state.overrides[fileName] || (state.overrides[fileName] = {});
      var perField = perFile[field] || (perFile[field] = {});
      if (!value || String(value).toLowerCase() === String(inferred || "").toLowerCase()) delete perField[kind];
      else perField[kind] = value;
      if (!Object.keys(perField).length) delete perFile[field];
      if (!Object.keys(perFile).length) delete state.overrides[fileName];
    });
  }

  function hasOverride(fileNames, field) {
    return fileNames.some(function (f) { return state.overrides[f] && state.overrides[f][field]; });
  }

  function overridesDocument() {
    var profiles = [];
    var global = {};
    state.files.forEach(function (file) {
      var fields = state.overrides[file.name];
      if (!fields || !Object.keys(fields).length) return;
      profiles.push({ fileName: file.name, fields: fields });
      Object.keys(fields).forEach(function (field) {
        var union = global[field] || (global[field] = {});
        Object.keys(fields[field]).forEach(function (kind) { union[kind] = fields[field][kind]; });
      });
    });
    return { rerun: true, overrideMode: "partial", onTypeConflict: "flag", profiles: profiles, global: { fields: global } };
  }

  // ---- running state of buttons --------------------------------------------------------

  function setRunning(button, running, idleLabel) {
    if (running) {
      button.dataset.idle = idleLabel || button.textContent;
      button.disabled = true;
      clear(button);
      append(button, [el("span", { class: "spinner-border spinner-border-sm me-2", role: "status", "aria-hidden": "true" }), "Running..."]);
    } else {
      button.disabled = false;
      button.textContent = idleLabel || button.dataset.idle || button.textContent;
    }
  }

  function announceStart() { notify("info", "Profiling", "Request sent. Profiling in progress...", 2000); }
  function announceDone() {
    notify("success", "Complete", "Profiling complete. Rendering result...", 2500);
    notify("success", "Done Rendering", "Your results are ready to view.", 3000);
  }

  // ---- upload tab --------------------------------------------------------------------

  function runUpload() {
    var input = $("fileInput");
    var button = $("runUpload");
    var chosen = Array.prototype.slice.call(input.files || []);
    if (!chosen.length) {
      notify("warning", "No Files", "Please select at least one file to upload.");
      input.click();
      return;
    }
    // Choosing other files starts a new series: overrides belong to the old ones.
    var sameFiles = chosen.length === state.files.length && chosen.every(function (f, i) {
      return state.files[i] && state.files[i].name === f.name && state.files[i].size === f.size;
    });
    if (!sameFiles) { state.files = chosen; state.uploadRuns = 0; state.overrides = {}; }
    var runER = $("uploadRunER").checked;
    var form = new FormData();
    chosen.forEach(function (f) { form.append("files", f, f.name); });
    form.append("runER", runER ? "true" : "false");
    if (state.uploadRuns > 0) {
      form.append("overrides", new Blob([JSON.stringify(overridesDocument())], { type: "application/json" }), "overrides.json");
    }
    setRunning(button, true);
    announceStart();
    fetchJson("/processlocal", { method: "POST", body: form }).then(function (answer) {
      state.uploadRuns += 1;
      renderGroups(answer.data, chosen.map(function (f) { return f.name; }), runER);
      recordRun("Uploaded " + chosen.length + " " + plural(chosen.length, "file", "files") + " via browser",
        chosen.length, { provider: "Local", bucket: "local" });
      announceDone();
      setRunning(button, false, "Re-run with selected types");
      if (runER) showErSummary(answer.headers.get("X-ER-Run-ID"), false);
    }).catch(function (err) {
      setRunning(button, false);
      notify("error", "Error", "Failed to fetch profile data. Please check your file(s) and their format. " + err.message);
    });
  }

  // ---- cloud tab -------------------------------------------------------------------------

  function runCloud(withER) {
    if (withER) $("cloudRunER").checked = true;
    var provider = $("cloudProvider").value.trim();
    var bucket = $("cloudBucket").value.trim();
    var credentials = $("cloudCredentials").value.trim();
    if (!provider || !bucket || !credentials) {
      notify("warning", "Missing Fields", "Please enter all required cloud connection details.");
      return;
    }
    var runER = $("cloudRunER").checked;
    var button = withER ? $("runCloudER") : $("runCloud");
    setRunning(button, true);
    announceStart();
    fetchJson("/cloudprofile", {
      method: "POST", headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ provider: provider, bucket: bucket, credentials: credentials, runER: runER })
    }).then(function (answer) {
      setRunning(button, false);
      renderGroups(answer.data, [], runER);
      var files = entries(answer.data).reduce(function (n, kv) { return n + num(kv[1] && kv[1].TotalFiles); }, 0);
      recordRun("Profiled " + files + " " + plural(files, "file", "files") + " from " + bucket, files,
        { provider: provider, bucket: bucket });
      announceDone();
      if (runER) showErSummary(answer.headers.get("X-ER-Run-ID"), true);
    }).catch(function (err) {
      setRunning(button, false);
      notify("error", "Error", "Failed to load cloud bucket results. " + err.message);
    });
  }

  // Fetches the first page of the ER results, keeps it for this tab, shows
  // its summary and a link to /er (opened in a new tab when `openPage`).
  function showErSummary(runId, openPage) {
    var url = "/er/results?limit=50&page=1" + (runId ? "&runId=" + encodeURIComponent(runId) : "");
    fetchJson(url).then(function (answer) {
      var data = answer.data || {};
      try { sessionStorage.setItem("er:last", JSON.stringify(data)); } catch (e) { /* storage off */ }
      var box = clear($("erSummary"));
      var clusters = Array.isArray(data.clusters) ? data.clusters : [];
      var byType = {};
      clusters.forEach(function (c) { var t = c.MDMType || "Unknown"; byType[t] = (byType[t] || 0) + 1; });
      box.appendChild(el("div", { class: "card", id: "erSummaryCard" },
        el("div", { class: "card-body" },
          el("h2", { class: "h6" }, "Entity resolution summary"),
          el("p", { class: "mb-1" }, "Run " + (data.run_id || "") + ": " + clusters.length + (data.hasMore ? "+" : "") +
            " " + plural(clusters.length, "cluster", "clusters") + " found."),
          el("p", { class: "mb-2 small text-muted" }, Object.keys(byType).map(function (t) { return t + ": " + byType[t]; }).join(" | ")),
          el("a", { class: "btn btn-sm btn-primary", href: "/er", target: "_blank", rel: "noopener", id: "openEr" }, "Open ER results"))));
      if (openPage) window.open("/er", "_blank");
    }).catch(function () {
      notify("error", "ER Error", "We couldn’t fetch ER results just now.");
    });
  }

  // ---- paste tab ---------------------------------------------------------------------------

  function runPaste() {
    var text = $("pasteText").value;
    if (!text.trim()) {
      notify("warning", "Empty Text", "Please paste some tabular text first.");
      return;
    }
    var button = $("runPaste");
    setRunning(button, true);
    announceStart();
    fetchJson("/processlocaltext", { method: "POST", headers: { "Content-Type": "text/plain" }, body: text })
      .then(function (answer) {
        setRunning(button, false);
        var d = answer.data || {};
        var fields = d.fieldProfile || d.fieldProfiles || [];
        state.lastFileProfile = { recordProfile: d.recordProfile || null, fieldProfiles: fields };
        openFileProfile("Pasted text", state.lastFileProfile, null);
        announceDone();
      }).catch(function (err) {
        setRunning(button, false);
        notify("error", "Error", "Failed to fetch profile data. Please check your text input. " + err.message);
      });
  }

  // ---- recent runs and sources ---------------------------------------------------------------

  function formatTime(iso) {
    var d = new Date(iso);
    return isNaN(d.getTime()) ? String(iso || "") : d.toLocaleString();
  }

  function renderRecent() {
    var runsBox = $("recentRuns");
    if (runsBox) {
      clear(runsBox);
      var runs = readList(RECENT_RUNS);
      if (!runs.length) runsBox.appendChild(el("p", { class: "text-muted" }, "No runs yet."));
      runs.forEach(function (run) {
        var card = el("div", { class: "card recent-card recent-run", tabindex: "0" },
          el("div", { class: "card-body py-2" },
            el("div", { class: "fw-semibold" }, String(run.summary || "")),
            el("div", { class: "small text-muted" }, formatTime(run.ranAt))));
        card.addEventListener("click", function () { reuseRun(run); });
        runsBox.appendChild(el("div", { class: "col-md-4" }, card));
      });
    }
    var srcBox = $("recentSources");
    if (srcBox) {
      clear(srcBox);
      readList(RECENT_SOURCES).forEach(function (s) {
        srcBox.appendChild(el("div", { class: "col-md-4" },
          el("div", { class: "card recent-source" }, el("div", { class: "card-body py-2" },
            el("div", { class: "fw-semibold" }, String(s.provider || "")),
            el("div", {}, String(s.bucket || "")),
            el("div", { class: "small text-muted" }, "Last used: " + formatTime(s.addedAt))))));
      });
    }
  }

  function showTab(id) {
    var trigger = $(id);
    if (trigger && window.bootstrap) window.bootstrap.Tab.getOrCreateInstance(trigger).show();
  }

  function reuseRun(run) {
    var src = run.source || {};
    if (src.provider && src.provider !== "Local") {
      $("cloudProvider").value = src.provider;
      $("cloudBucket").value = src.bucket || "";
      showTab("cloud-tab");
      var notice = clear($("cloudNotice"));
      notice.appendChild(el("div", { class: "alert alert-info py-2" }, "Details filled in for bucket: ",
        el("strong", {}, String(src.bucket || "")), ". Run when ready."));
    } else {
      showTab("upload-tab");
      $("fileInput").focus();
      notify("info", "Reselect files", "Please reselect the file(s) from your computer to rerun.");
    }
  }

  // ---- group results -------------------------------------------------------------------------

  function destroyCharts() {
    state.charts.forEach(function (c) { try { c.destroy(); } catch (e) { /* already gone */ } });
    state.charts = [];
  }

  // `withER`: the run resolved entities, so the groups' match pairs can be
  // downloaded even where the group counts no duplicates itself.
  function renderGroups(data, fileNames, withER) {
    destroyCharts();
    var box = clear($("results"));
    var groups = entries(data).filter(function (kv) { return kv[1] && typeof kv[1] === "object"; });
    if (!groups.length) {
      box.appendChild(el("div", { class: "alert alert-warning" }, el("strong", {}, "Oops!"), " No aggregate results were returned."));
      return;
    }
    groups.forEach(function (kv, i) { box.appendChild(groupItem(kv[0], kv[1], i === 0, fileNames, withER)); });
    initTooltips(box);
  }

  function groupItem(key, g, open, fileNames, withER) {
    var id = nextId("group");
    var files = num(g.TotalFiles), records = num(g.TotalRecords), fields = num(g.TotalFields);
    var completion = fields * records > 0 ? num(g.TotalComplete) / (fields * records) * 100 : 0;
    var summary = ["📁 " + files + " " + plural(files, "file", "files"), "🧾 " + records + " records",
      "🔢 " + fields + " fields", "✅ " + completion.toFixed(1) + "% complete"];
    if (num(g.DuplicateCount) > 0) summary.push("🔁 " + num(g.DuplicateCount) + " potential duplicates");
    if (num(g.PIIFieldCount) > 0) summary.push("🛡️ " + num(g.PIIFieldCount) + " PII fields");

    var right = el("div", { class: "d-flex align-items-center gap-2 ms-auto me-3" });
    if (num(g.DuplicateCount) > 0 || withER) {
      right.appendChild(el("span", {
        class: "btn btn-sm btn-outline-danger matches-button", role: "button", tabindex: "0",
        title: "Download JSON file with detected matches", "data-bs-toggle": "tooltip",
        onclick: function (ev) { ev.stopPropagation(); downloadMatches(key); }
      }, "Matches ⬇️"));
    }
    right.appendChild(completenessBar(g.PopulationDist, fields));

    var header = el("h2", { class: "accordion-header" },
      el("button", { class: "accordion-button" + (open ? "" : " collapsed"), type: "button", "data-bs-toggle": "collapse", "data-bs-target": "#" + id },
        el("div", { class: "d-flex flex-column" },
          el("span", { class: "fw-semibold group-title" }, (g.GroupAlias || "Unnamed Group") + " (MDM)"),
          el("span", { class: "group-summary" }, summary.join(" | "))),
        right));

    var body = el("div", { class: "accordion-body" });
    body.appendChild(el("div", { class: "row text-center mb-3 group-figures" },
      figure("Files", files), figure("Records", records), figure("Fields", fields), figure("Completion", completion.toFixed(1) + "%")));
    body.appendChild(contributorTable(g.OutlierFiles, fileNames));
    body.appendChild(el("div", { class: "mt-3 mb-2" }, el("strong", {}, "Field Profiles"), " ",
      el("span", { class: "text-muted" }, "Explore structure, values, and inferred types below.")));
    var profiles = entries(g.FieldNameProfile).map(function (kv) { return kv[1]; });
    profiles.sort(function (a, b) { return num(a.SourceOrder) - num(b.SourceOrder); });
    body.appendChild(fieldList(profiles, fileNames, g.FieldDQRules));
    body.appendChild(el("p", { class: "small text-muted mt-3 mb-0" }, "Group Key: ", el("code", {}, key)));

    return el("div", { class: "accordion-item result-group", "data-group-key": key }, header,
      el("div", { id: id, class: "accordion-collapse collapse" + (open ? " show" : "") }, body));
  }

  function figure(label, value) {
    return el("div", { class: "col" }, el("div", { class: "small text-muted" }, label), el("div", { class: "fs-5" }, String(value)));
  }

  // The server names an uploaded file "./uploads/<name>" made safe: blanks,
  // dots and slashes become "_", capitals lower case.
  function uploadedFileId(name) {
    return ("./uploads/" + name).replace(/[ ./\\]/g, "_").replace(/[A-Z]/g, function (c) { return c.toLowerCase(); });
  }

  function displayFileName(id, fileNames) {
    for (var i = 0; i < (fileNames || []).length; i++) {
      if (uploadedFileId(fileNames[i]) === id) return fileNames[i];
    }
    return id;
  }

  function contributorTable(outlierFiles, fileNames) {
    var rows = entries(outlierFiles);
    var wrap = el("div", { class: "contributors" }, el("h3", { class: "h6" }, "📁 Contributor Files"));
    if (!rows.length) { wrap.appendChild(el("p", { class: "text-muted small" }, "No contributor files reported.")); return wrap; }
    var tbody = el("tbody");
    rows.forEach(function (kv) {
      var s = kv[1] || {};
      tbody.appendChild(el("tr", {},
        el("td", {}, el("button", {
          class: "btn btn-sm btn-outline-primary view-file-profile", type: "button",
          onclick: function () { loadFileProfile(kv[0], s.Ref); }
        }, "View File Profile"), " ", el("span", { class: "small contributor-name", title: kv[0] }, displayFileName(kv[0], fileNames))),
        el("td", {}, pct1(s.CompleteRatio)), el("td", {}, pct1(s.FailedRatio)), el("td", {}, String(num(s.SparseCols)))));
    });
    wrap.appendChild(el("table", { class: "table table-sm" },
      el("thead", {}, el("tr", {}, el("th", {}, "File"), el("th", {}, "Completion %"), el("th", {}, "Failures"), el("th", {}, "Sparse Columns"))),
      tbody));
    return wrap;
  }

  function downloadMatches(groupKey) {
    fetch("/er/matches?group=" + encodeURIComponent(groupKey)).then(function (res) {
      return res.text().then(function (body) {
        if (!res.ok) throw new Error(body.trim());
        download("matches-" + groupKey.replace(/[^A-Za-z0-9_.-]/g, "_").slice(0, 80) + ".json", body);
      });
    }).catch(function (err) { notify("error", "Matches", "No matches to download: " + err.message); });
  }

  // ---- file profile window --------------------------------------------------------------------

  function loadFileProfile(fileId, ref) {
    var target = ref || fileId;
    fetchJson("/getprofile/" + encodeURIComponent(target)).then(function (answer) {
      var d = answer.data || {};
      state.lastFileProfile = { recordProfile: d.recordProfile || null, fieldProfiles: d.fieldProfiles || [] };
      openFileProfile(fileId, state.lastFileProfile, fileId);
    }).catch(function (err) {
      notify("error", "Error", "Failed to fetch profile data. Please check your file or credentials.");
      openFileProfileMessage("Failed to load profile: " + err.message);
    });
  }

  function fileProfileModal() {
    return window.bootstrap ? window.bootstrap.Modal.getOrCreateInstance($("fileProfileModal")) : null;
  }

  function openFileProfileMessage(text) {
    clear($("fileProfileBody")).appendChild(el("div", { class: "alert alert-danger" }, text));
    var m = fileProfileModal(); if (m) m.show();
  }

  function openFileProfile(title, profile, fileName) {
    $("fileProfileTitle").textContent = "File Profile — " + title;
    var body = clear($("fileProfileBody"));
    var rp = profile.recordProfile || {};
    if (profile.recordProfile) {
      body.appendChild(el("p", { class: "text-muted file-profile-summary" },
        num(rp.TotalCount) + " records | " + num(rp.NumberOfFields) + " fields | " + pct1(rp.CompletedRatio) + " complete"));
    }
    var fields = Array.isArray(profile.fieldProfiles) ? profile.fieldProfiles.slice() : entries(profile.fieldProfiles).map(function (kv) { return kv[1]; });
    fields.sort(function (a, b) { return num(a && a.SourceOrder) - num(b && b.SourceOrder); });
    body.appendChild(fieldList(fields, fileName ? [fileName] : state.files.map(function (f) { return f.name; }), null));
    initTooltips(body);
    var m = fileProfileModal(); if (m) m.show();
  }

  // A copy of the window's content for the PDF: charts become images (the
  // exporter cannot copy a canvas that was never laid out, as in a tab not
  // yet shown; those are dropped), choosers become their chosen text, and
  // every tab is shown.
  function pdfCopy(content) {
    var copy = content.cloneNode(true);
    var originals = content.querySelectorAll("canvas");
    copy.querySelectorAll("canvas").forEach(function (c, i) {
      var source = originals[i];
      if (source && source.width > 0 && source.height > 0) {
        var img = el("img", { src: source.toDataURL("image/png"), alt: "", style: "max-width:100%" });
        c.replaceWith(img);
      } else {
        c.remove();
      }
    });
    // Choosers print as their chosen text (the renderer cannot draw them).
    var selects = content.querySelectorAll("select");
    copy.querySelectorAll("select").forEach(function (c, i) {
      var source = selects[i];
      var chosen = source && source.selectedIndex >= 0 ? source.options[source.selectedIndex].text : "";
      c.replaceWith(el("span", { class: "fw-semibold" }, chosen));
    });
    copy.querySelectorAll(".tab-pane").forEach(function (p) { p.classList.add("show", "active"); });
    copy.removeAttribute("id");
    copy.className = "";
    return el("div", { class: "pdf-export", style: "width:7.2in;padding:0;background:#fff" }, el("h1", { class: "h5" }, $("fileProfileTitle").textContent), copy);
  }

  function exportPdf() {
    var content = $("fileProfileBody");
    content.querySelectorAll(".accordion-collapse").forEach(function (c) { c.classList.add("show"); });
    if (!window.html2pdf) { notify("error", "Error", "The PDF exporter is not loaded."); return; }
    // Let the sections just opened draw their charts first.
    requestAnimationFrame(function () { requestAnimationFrame(function () {
      window.html2pdf().set({
        margin: 0.5, filename: "quorvel-profile.pdf",
        html2canvas: { scale: 1, logging: false }, jsPDF: { unit: "in", format: "a4", orientation: "portrait" }
      }).from(pdfCopy(content)).save().then(function () {
        notify("success", "Export", "PDF exported!");
      }).catch(function (err) { notify("error", "Error", "PDF export failed: " + err.message); });
    }); });
  }

  function exportJson() {
    if (!state.lastFileProfile) { notify("warning", "Export", "No profile loaded yet."); return; }
    download("profile-export.json", JSON.stringify({
      recordProfile: state.lastFileProfile.recordProfile, fieldProfiles: state.lastFileProfile.fieldProfiles
    }, null, 2));
  }

  // ---- field list ------------------------------------------------------------------------------

  function fieldList(profiles, fileNames, groupRules) {
    var list = el("div", { class: "accordion field-list" });
    profiles.forEach(function (fp) { if (fp) list.appendChild(fieldRow(fp, fileNames, groupRules)); });
    if (!profiles.length) list.appendChild(el("p", { class: "text-muted" }, "No fields."));
    return list;
  }

  function mdmShown(fp) {
    if (String(fp.InferredConfidence || "") === "Low") return { type: "", field: "" };
    return { type: fp.InferredMDMType || "", field: fp.InferredMDMFieldFriendly || fp.InferredMDMField || "" };
  }

  function fieldRow(fp, fileNames, groupRules) {
    var id = nextId("field");
    var name = String(fp.FieldName || "");
    var total = num(fp.TotalCount);
    var populated = total - num(fp.NullCount);
    // From the counts: a single file's profile leaves the ratio fields unset.
    var completeness = total ? populated / total : 0;
    var failed = populated > 0 ? num(fp.FailedCount) / populated : 0;
    var distinct = total ? num(fp.DistinctCount) / total : 0;
    var unique = total ? num(fp.UniqueCount) / total : 0;
    var mdm = mdmShown(fp);
    var severity = fp.Outliers && fp.Outliers.Severity;
    var lockBadge = el("span", { class: "badge text-bg-dark locked-badge" + (hasOverride(fileNames, name) ? "" : " d-none") },
      el("i", { class: "bi bi-lock-fill" }), " locked");

    var header = el("div", { class: "field-row-header" },
      el("span", { class: "field-name" }, name),
      severity ? el("span", { class: "badge rounded-pill " + (severity === "Severe" ? "text-bg-danger" : severity === "Investigate" ? "text-bg-warning" : "text-bg-secondary") }, severity) : null,
      fp.IsPII ? el("span", { title: "PII field" }, "🛡️") : null,
      lockBadge,
      el("span", { class: "field-type" }, capitalise(fp.InferredDataType)),
      el("span", { class: "field-mdm" }, [mdm.type, mdm.field].filter(Boolean).join(" - ")),
      fp.IsMDMMatchCandidate ? el("span", { class: "badge text-bg-info" }, "Duplicates") : null,
      el("span", { class: "pills" }, pill("slate", completeness, "Completeness"), pill("amber", failed, "Failed ratio"),
        pill("teal", distinct, "Distinct ratio"), pill("teal", unique, "Uniqueness ratio")));

    var tabs = [
      ["Core Properties", function () { return coreTab(fp, fileNames, lockBadge); }],
      ["Values & Outliers", function () { return valuesTab(fp); }],
      ["Discover Relationships", function () { return relationshipsTab(fp); }],
      ["DQ Rules", function () { return rulesTab(fp, groupRules); }]
    ];
    var body = el("div", { class: "accordion-body" });
    var built = false;
    var collapse = el("div", { id: id, class: "accordion-collapse collapse" }, body);
    function build() {
      if (built) return;
      built = true;
      body.appendChild(tabSet(tabs));
      initTooltips(body);
    }
    collapse.addEventListener("show.bs.collapse", function (ev) { if (ev.target === collapse) build(); });
    // Expanding every section for the PDF export adds "show" directly.
    new MutationObserver(function () { if (collapse.classList.contains("show")) build(); })
      .observe(collapse, { attributes: true, attributeFilter: ["class"] });

    return el("div", { class: "accordion-item field-row", "data-field": name },
      el("h3", { class: "accordion-header" },
        el("button", { class: "accordion-button collapsed py-2", type: "button", "data-bs-toggle": "collapse", "data-bs-target": "#" + id }, header)),
      collapse);
  }

  function tabSet(tabs) {
    var nav = el("ul", { class: "nav nav-tabs mb-2", role: "tablist" });
    var content = el("div", { class: "tab-content" });
    tabs.forEach(function (t, i) {
      var paneId = nextId("pane");
      nav.appendChild(el("li", { class: "nav-item", role: "presentation" },
        el("button", { class: "nav-link" + (i === 0 ? " active" : ""), type: "button", role: "tab", "data-bs-toggle": "tab", "data-bs-target": "#" + paneId }, t[0])));
      var pane = el("div", { id: paneId, class: "tab-pane fade" + (i === 0 ? " show active" : ""), role: "tabpanel" });
      pane.appendChild(t[1]());
      content.appendChild(pane);
    });
    return el("div", {}, nav, content);
  }

  function chooser(label, options, current, onChange, disabled) {
    var select = el("select", { class: "form-select form-select-sm", "aria-label": label, disabled: disabled ? true : null });
    var matched = false;
    options.forEach(function (o) {
      var value = Array.isArray(o) ? o[0] : o;
      var text = Array.isArray(o) ? o[1] : o;
      var opt = el("option", { value: value }, text);
      if (!matched && current !== undefined && String(value).toLowerCase() === String(current).toLowerCase()) { opt.selected = true; matched = true; }
      select.appendChild(opt);
    });
    if (!matched && current) {
      select.insertBefore(el("option", { value: current, selected: true }, String(current)), select.firstChild);
    }
    if (onChange) select.addEventListener("change", function () { onChange(select.value); });
    return select;
  }

  function propRow(label, control) { return el("tr", {}, el("th", { class: "w-50 fw-normal" }, label), el("td", {}, control)); }

  function coreTab(fp, fileNames, lockBadge) {
    var name = String(fp.FieldName || "");
    var mdm = mdmShown(fp);
    function record(kind, inferred) {
      return function (value) {
        setOverride(fileNames, name, kind, value, inferred);
        lockBadge.classList.toggle("d-none", !hasOverride(fileNames, name));
      };
    }
    var fieldSelect = el("select", { class: "form-select form-select-sm mdm-field-chooser", "aria-label": "Inferred MDM Field" });
    function fillFields(type, current) {
      clear(fieldSelect);
      var defs = MDM_FIELDS[type];
      fieldSelect.appendChild(el("option", { value: "" }, defs ? "— Select MDM Field —" : "— Select MDM Type first —"));
      (defs || []).forEach(function (d) {
        var opt = el("option", { value: d[0] }, d[1]);
        if (current && (d[0] === current || d[1] === current)) opt.selected = true;
        fieldSelect.appendChild(opt);
      });
    }
    fillFields(mdm.type, fp.InferredMDMField);
    fieldSelect.addEventListener("change", function () { record("mdmField", fp.InferredMDMField)(fieldSelect.value); });
    var typeSelect = chooser("Inferred MDM Type", [["", "—"]].concat(MDM_TYPES), mdm.type, function (value) {
      record("mdmType", mdm.type)(value);
      fillFields(value, "");
      setOverride(fileNames, name, "mdmField", "", "");
      lockBadge.classList.toggle("d-none", !hasOverride(fileNames, name));
    });
    typeSelect.classList.add("mdm-type-chooser");
    var dataType = chooser("Inferred Data Type", DATA_TYPES.map(function (t) { return [t.toLowerCase(), t]; }), fp.InferredDataType,
      record("dataType", fp.InferredDataType));
    dataType.classList.add("data-type-chooser");
    var info = null;
    if (fp.InferenceWhy && fp.InferenceWhy.length) {
      var trail = fp.InferenceWhy.slice(0, 2).map(function (w) { return (w.signal || "") + ": " + (w.detail || ""); }).join("\n");
      info = el("button", { class: "btn btn-sm btn-link p-0 ms-2 why-button", type: "button", title: trail, "data-bs-toggle": "tooltip",
        "aria-label": "Why this MDM Type?", onclick: function () { openWhy(fp); } }, el("i", { class: "bi bi-info-circle" }));
    }
    var boolOpts = [["true", "True"], ["false", "False"]];
    var readOnly = "Shown as inferred; not sent with a re-run";
    var props = el("table", { class: "table table-sm align-middle" }, el("tbody", {},
      propRow("Required Level", el("span", { title: readOnly }, chooser("Required Level", ["Optional", "Mandatory", "Required", "Excluded"], "Optional", null, true))),
      propRow("Inferred Data Type", dataType),
      propRow("Contains Letters", chooser("Contains Letters", boolOpts, String(!!fp.ContainsLetters), null, true)),
      propRow("Contains Numbers", chooser("Contains Numbers", boolOpts, String(!!fp.ContainsNumbers), null, true)),
      propRow("Contains Special", chooser("Contains Special", boolOpts, String(!!fp.ContainsSpecial), null, true)),
      propRow("Inferred MDM Type", typeSelect),
      propRow("Inferred Structure", el("span", { class: "font-monospace" }, String(fp.InferredStructure || ""))),
      propRow("Inferred MDM Field", el("span", { class: "d-flex align-items-center" }, fieldSelect, info))));
    var total = num(fp.TotalCount);
    var populated = total - num(fp.NullCount);
    function ratioCell(count, of) { return pct2(of ? num(count) / of * 100 : 0) + " (" + num(count) + ")"; }
    var details = el("table", { class: "table table-sm" }, el("tbody", {},
      propRow("Total Count", String(total)),
      propRow("Distinct Values", String(num(fp.DistinctCount))),
      propRow("Unique Values", String(num(fp.UniqueCount))),
      propRow("Failed Ratio", ratioCell(fp.FailedCount, populated)),
      propRow("Completed Ratio", ratioCell(populated, total)),
      propRow("Empty Ratio", ratioCell(fp.NullCount, total)),
      propRow("Min Character Count", String(num(fp.MinCharCount))),
      propRow("Max Character Count", String(num(fp.MaxCharCount))),
      propRow("Minimum Value", String(fp.MinimumVal || "")),
      propRow("Maximum Value", String(fp.MaximumVal || ""))));
    return el("div", { class: "row" },
      el("div", { class: "col-lg-6" }, el("h4", { class: "h6" }, "Properties"), props),
      el("div", { class: "col-lg-6" }, el("h4", { class: "h6" }, "Details"), details,
        el("h4", { class: "h6" }, "Top N Frequency"), barChart(topValues(fp, 10), "Count")));
  }

  function topValues(fp, n) {
    return (fp.TopNValues || []).slice(0, n).map(function (kv) { return [String(kv.Key), num(kv.Value)]; });
  }

  function lengthHistogram(fp) {
    var arr = (fp.Stats && fp.Stats.LengthArr) || [];
    var out = [];
    entries(arr).forEach(function (kv) { if (num(kv[1]) > 0) out.push([kv[0], num(kv[1])]); });
    return out;
  }

  function barChart(pairs, label) {
    var box = el("div", { class: "chart-box" });
    if (!pairs.length) { box.appendChild(el("p", { class: "text-muted small" }, "No values.")); return box; }
    var canvas = el("canvas");
    box.appendChild(canvas);
    if (window.Chart) {
      // Drawn once the box is laid out, so hidden tabs get their size.
      requestAnimationFrame(function () {
        state.charts.push(new window.Chart(canvas, {
          type: "bar",
          data: { labels: pairs.map(function (p) { return p[0]; }), datasets: [{ label: label, data: pairs.map(function (p) { return p[1]; }), backgroundColor: "#14b8a6" }] },
          options: { responsive: true, maintainAspectRatio: false, animation: false, plugins: { legend: { display: false } } }
        }));
      });
    }
    return box;
  }

  function copyButton(text) {
    return el("button", { class: "btn btn-sm btn-link p-0", type: "button", title: "Copy value", onclick: function () {
      if (navigator.clipboard) navigator.clipboard.writeText(text).catch(function () {});
    } }, el("i", { class: "bi bi-clipboard" }));
  }

  // A table of flagged values with one filter button per reason.
  function reasonTable(opts) {
    var wrap = el("div", { class: opts.className });
    var sev = opts.summary || {};
    wrap.appendChild(el("div", { class: "mb-2" }, "Severity: ", severityBadge(sev.Severity, opts.isOutlier), " ",
      opts.totalLabel + " ", el("strong", {}, String(num(sev.Total)))));
    var items = (sev.Items || []).slice();
    if (opts.sortByCount) items.sort(function (a, b) { return num(b.Count) - num(a.Count); });
    if (opts.limit) items = items.slice(0, opts.limit);
    var filters = el("div", { class: "btn-group btn-group-sm mb-2 flex-wrap reason-filters" });
    var tbody = el("tbody");
    function show(reason) {
      clear(tbody);
      items.forEach(function (it) {
        var reasons = opts.reasonsOf(it);
        if (reason && reasons.indexOf(reason) < 0) return;
        tbody.appendChild(opts.row(it, reasons));
      });
      filters.querySelectorAll("button").forEach(function (b) { b.classList.toggle("active", b.dataset.reason === (reason || "")); });
    }
    filters.appendChild(el("button", { class: "btn btn-outline-secondary active", type: "button", "data-reason": "", onclick: function () { show(""); } }, "All"));
    entries(sev.ByReason).forEach(function (kv) {
      var label = (opts.table[kv[0]] || [opts.isOutlier ? kv[0].replace(/_/g, " ") : kv[0]])[0];
      filters.appendChild(el("button", { class: "btn btn-outline-secondary", type: "button", "data-reason": kv[0], onclick: function () { show(kv[0]); } },
        label + " (" + num(kv[1]) + ")"));
    });
    wrap.appendChild(filters);
    wrap.appendChild(el("table", { class: "table table-sm" }, el("thead", {}, el("tr", {}, opts.headers.map(function (h) { return el("th", {}, h); }))), tbody));
    show("");
    if (!items.length) wrap.appendChild(el("p", { class: "text-muted small" }, "Nothing flagged."));
    return wrap;
  }

  function valuesTab(fp) {
    var outliers = fp.Outliers || {};
    var validation = fp.Validation || {};
    var unusual = reasonTable({
      className: "unusual-values", summary: outliers, isOutlier: true, table: OUTLIER_REASONS, totalLabel: "Total flagged rows:",
      headers: ["Value", "Count", "Percent", "Reasons", ""],
      reasonsOf: function (it) { return it.Reasons || []; },
      row: function (it, reasons) {
        return el("tr", {}, el("td", { class: "value-cell" }, String(it.Value)), el("td", {}, String(num(it.Count))),
          el("td", {}, pct2(it.Percent)), el("td", {}, reasons.map(function (r) { return reasonBadge(OUTLIER_REASONS, r, true); })),
          el("td", {}, copyButton(String(it.Value))));
      }
    });
    var valid = reasonTable({
      className: "validation-values", summary: validation, isOutlier: false, table: VALIDATION_REASONS, totalLabel: "Total failures:",
      headers: ["Value", "Rule", "Count", "Percent", "Reason", ""], sortByCount: true, limit: 100,
      reasonsOf: function (it) { return it.Reason ? [it.Reason] : []; },
      row: function (it) {
        return el("tr", {}, el("td", { class: "value-cell" }, String(it.Value)), el("td", {}, String(it.RuleType || it.RuleId || "")),
          el("td", {}, String(num(it.Count))), el("td", {}, pct2(it.Percent)),
          el("td", {}, reasonBadge(VALIDATION_REASONS, it.Reason, false)), el("td", {}, copyButton(String(it.Value))));
      }
    });
    var sub = tabSet([
      ["Top 50 Frequency", function () { return barChart(topValues(fp, 50), "Count"); }],
      ["Value Length", function () { return barChart(lengthHistogram(fp), "Values"); }],
      ["Unusual Values", function () { return unusual; }],
      ["Validation", function () { return valid; }]
    ]);
    return el("div", { class: "row" }, el("div", { class: "col-lg-9" }, sub),
      el("div", { class: "col-lg-3" },
        el("div", { class: "small text-muted" }, "Average Length"), el("div", { class: "fs-6 mb-2" }, num(fp.AverageLength).toFixed(2)),
        el("div", { class: "small text-muted" }, "Standard deviation"), el("div", { class: "fs-6" }, num(fp.StdevLength).toFixed(2))));
  }

  function relationshipSentence(a, b, rel) {
    switch (rel) {
      case "1:1": return "1-to-1 relationship between values of " + a + " and " + b;
      case "1:N": return "1:N - Each value of field " + b + " maps to a specific value in this field, " + a;
      case "N:1": return "N:1 - Each value of this field, " + a + ", maps to a specific value in field " + b;
      default: return "We detected no relationships between " + a + " and " + b;
    }
  }

  function relationshipsTab(fp) {
    var a = String(fp.FieldName || "");
    var rels = (fp.Relationships && (fp.Relationships.outgoing || fp.Relationships.Outgoing)) || {};
    var lines = [];
    entries(rels).forEach(function (kv) {
      var r = kv[1] || {};
      var rel = r.Relationship || "";
      if (rel === "N:N") return;
      lines.push(relationshipSentence(a, r.TargetFieldName || kv[0], rel));
    });
    var box = el("div", { class: "relationships" });
    if (!lines.length) box.appendChild(el("p", { class: "text-muted" }, "No relationships were detected between this and other fields in the data set"));
    else box.appendChild(el("ul", {}, lines.map(function (l) { return el("li", {}, l); })));
    box.appendChild(el("h4", { class: "h6 mt-3" }, "Matches and Duplicate Candidates"));
    var files = fp.MatchFiles || [];
    if (!files.length) box.appendChild(el("p", { class: "text-muted small" }, fp.IsMDMMatchCandidate ?
      "This field takes part in matching; use the group's Matches button for its pairs." : "No match result files for this field."));
    files.forEach(function (f) {
      box.appendChild(el("a", { class: "btn btn-sm btn-outline-secondary me-1", href: String(f), download: "" }, "Download " + String(f)));
    });
    return box;
  }

  function rulesTab(fp, groupRules) {
    var name = String(fp.FieldName || "");
    var rules = [];
    entries(groupRules).forEach(function (kv) {
      var list = Array.isArray(kv[1]) ? kv[1] : [kv[1]];
      list.forEach(function (r) { if (r && (r.fieldName === name || (!r.fieldName && kv[0] === name))) rules.push(r); });
    });
    if (!rules.length) return el("p", { class: "text-muted dq-rules" }, "No derived rules for this field.");
    var tbody = el("tbody");
    rules.forEach(function (r) {
      var cond = r.description || [r.min !== undefined ? "min " + r.min : "", r.max !== undefined ? "max " + r.max : "",
        r.maxLength ? "max length " + r.maxLength : ""].filter(Boolean).join(", ");
      var expected = Array.isArray(r.expectedValues) ? r.expectedValues.join(", ") : String(r.expectedValues || "");
      var confidence = r.confidence !== undefined ? pct2(num(r.confidence) * 100) : "";
      tbody.appendChild(el("tr", {}, el("td", {}, String(r.fieldName || name)), el("td", {}, String(r.ruleType || "")),
        el("td", {}, cond), el("td", {}, expected), el("td", {}, confidence)));
    });
    return el("table", { class: "table table-sm dq-rules" },
      el("thead", {}, el("tr", {}, ["Field", "Rule Type", "Condition", "Expected Values", "Confidence"].map(function (h) { return el("th", {}, h); }))),
      tbody);
  }

  // ---- "Why this MDM Type?" --------------------------------------------------------------------

  function openWhy(fp) {
    var score = Math.round(num(fp.InferredScore) * (num(fp.InferredScore) <= 1 ? 100 : 1));
    $("whyTitle").textContent = String(fp.FieldName || "") + " → " + String(fp.InferredMDMField || "") +
      " (" + String(fp.InferredConfidence || "") + ", " + score + "%)";
    var body = clear($("whyBody"));
    if (fp.FallbackUsed) body.appendChild(el("div", { class: "alert alert-warning py-2" }, el("strong", {}, "Used deterministic fallback:"), " ", String(fp.FallbackNote || "")));
    body.appendChild(el("h3", { class: "h6" }, "Why Trail"));
    body.appendChild(el("ul", { class: "why-trail" }, (fp.InferenceWhy || []).map(function (w) {
      var weight = num(w.weight);
      return el("li", {}, el("strong", {}, String(w.signal || "")), " — ", String(w.detail || ""), " ",
        el("span", { class: "badge text-bg-light" }, (weight >= 0 ? "+" : "") + weight.toFixed(2)));
    })));
    $("whyCopy").onclick = function () {
      var details = JSON.stringify({
        field: fp.FieldName, mdmType: fp.InferredMDMType, mdmField: fp.InferredMDMField, score: fp.InferredScore,
        confidence: fp.InferredConfidence, fallbackUsed: fp.FallbackUsed, fallbackNote: fp.FallbackNote, why: fp.InferenceWhy
      }, null, 2);
      if (navigator.clipboard) navigator.clipboard.writeText(details).catch(function () {});
    };
    if (window.bootstrap) window.bootstrap.Modal.getOrCreateInstance($("whyModal")).show();
  }

  function initTooltips(root) {
    if (!window.bootstrap) return;
    root.querySelectorAll('[data-bs-toggle="tooltip"]').forEach(function (n) { window.bootstrap.Tooltip.getOrCreateInstance(n); });
  }

  // ---- profile page wiring ----------------------------------------------------------------------

  function initProfilePage() {
    $("toggleTabs").addEventListener("click", function () {
      var section = $("loadSection");
      var hidden = section.classList.toggle("collapsed-section");
      this.textContent = hidden ? "Show Tabs" : "Hide Tabs";
      this.setAttribute("aria-expanded", hidden ? "false" : "true");
    });
    $("runUpload").addEventListener("click", runUpload);
    $("runCloud").addEventListener("click", function () { runCloud(false); });
    $("runCloudER").addEventListener("click", function () { runCloud(true); });
    $("runPaste").addEventListener("click", runPaste);
    $("exportPdf").addEventListener("click", exportPdf);
    $("exportJson").addEventListener("click", exportJson);
    renderRecent();
  }

  // ---- ER page ----------------------------------------------------------------------------------

  var er = { page: 1, mdm: "", runId: "", selected: null, limit: 25 };

  function clusterProps(c) { return (c && c.Properties) || {}; }

  function clusterRow(c) {
    var p = clusterProps(c);
    var label = p.CanonicalName || p.canonicalName || p.Label || c.EntityKey;
    var files = p.SourceFiles || p.Files || [];
    var row = el("tr", { "data-entity": c.EntityKey },
      el("td", {}, String(label)), el("td", {}, String(c.MDMType || "")),
      el("td", { class: "text-end" }, String(num(p.RecordCount || p.Records))),
      el("td", { class: "text-end" }, String(num(p.LinkedCount))),
      el("td", { class: "text-end" }, String(Array.isArray(files) ? files.length : num(files))));
    row.addEventListener("click", function () {
      document.querySelectorAll("#clusterRows tr").forEach(function (r) { r.classList.remove("table-active"); });
      row.classList.add("table-active");
      showCluster(c.EntityKey, String(label));
    });
    return row;
  }

  function loadClusters(reset) {
    if (reset) { er.page = 1; clear($("clusterRows")); }
    var url = "/er/results?limit=" + er.limit + "&page=" + er.page + (er.mdm ? "&mdm=" + encodeURIComponent(er.mdm) : "");
    return fetchJson(url).then(function (answer) {
      var d = answer.data || {};
      er.runId = d.run_id || "";
      var clusters = Array.isArray(d.clusters) ? d.clusters : [];
      clusters.forEach(function (c) { $("clusterRows").appendChild(clusterRow(c)); });
      $("loadMore").disabled = !d.hasMore;
      var shown = $("clusterRows").children.length;
      $("clusterNote").textContent = shown ? shown + " " + plural(shown, "cluster", "clusters") + " shown" + (d.hasMore ? "; more available." : ".")
        : "No clusters" + (er.mdm ? " of type " + er.mdm : "") + ". Run profiling with ER from the profile page first.";
      if (reset) renderRunSummary(d, clusters);
    }).catch(function (err) { notify("error", "ER Error", "We couldn’t fetch ER results just now. " + err.message); });
  }

  function renderRunSummary(d, clusters) {
    var box = clear($("runSummary"));
    if (!clusters.length && !er.mdm) { box.appendChild(el("span", { class: "text-muted" }, "No ER run yet.")); return; }
    box.appendChild(el("div", {}, "Run: ", el("code", {}, String(d.run_id || ""))));
    box.appendChild(el("div", {}, clusters.length + (d.hasMore ? "+" : "") + " clusters" + (er.mdm ? " of type " + er.mdm : "")));
  }

  function search(q) {
    if (!q.trim()) { loadClusters(true); return; }
    fetchJson("/search?q=" + encodeURIComponent(q) + "&limit=50").then(function (answer) {
      var hits = (answer.data && answer.data.hits) || [];
      clear($("clusterRows"));
      hits.forEach(function (h) {
        var c = h.EntityKey ? h : { EntityKey: h.entityKey || h.id, MDMType: h.mdm || h.MDMType, Properties: { CanonicalName: h.name || h.label, RecordCount: h.count } };
        $("clusterRows").appendChild(clusterRow(c));
      });
      $("loadMore").disabled = true;
      $("clusterNote").textContent = hits.length + " " + plural(hits.length, "match", "matches") + " for “" + q + "”.";
    }).catch(function (err) { notify("error", "Search", "Search failed: " + err.message); });
  }

  function showCluster(key, label) {
    er.selected = key;
    $("graphPlaceholder").classList.add("d-none");
    $("graphTitle").textContent = label;
    $("showAddresses").disabled = false;
    $("showOrgs").disabled = false;
    clear($("neighbors"));
    fetchJson("/graph/cluster/" + encodeURIComponent(key)).then(function (answer) {
      drawGraph($("graphArea"), answer.data || {}, key);
    }).catch(function (err) { clear($("graphArea")).appendChild(el("p", { class: "text-danger p-2" }, "Could not load the cluster: " + err.message)); });
  }

  function showNeighbors(types) {
    if (!er.selected) return;
    fetchJson("/graph/neighbors?entityKey=" + encodeURIComponent(er.selected) + "&types=" + encodeURIComponent(types)).then(function (answer) {
      var d = answer.data || {};
      drawGraph($("graphArea"), d, er.selected);
      var nodes = (d.nodes || []).filter(function (n) { return n.id !== er.selected; });
      var box = clear($("neighbors"));
      box.appendChild(el("div", { class: "small text-muted" }, nodes.length ? nodes.length + " linked " + types.toLowerCase() + " entities" : "No linked " + types + " entities."));
    }).catch(function (err) { notify("error", "Graph", "Could not load linked entities: " + err.message); });
  }

  var SVG = "http://www.w3.org/2000/svg";
  function svg(tag, attrs, text) {
    var n = document.createElementNS(SVG, tag);
    Object.keys(attrs || {}).forEach(function (k) { n.setAttribute(k, attrs[k]); });
    if (text !== undefined) n.textContent = text;
    return n;
  }
  var MDM_COLOURS = { Person: "#0d6efd", Organisation: "#6f42c1", Location: "#198754", Product: "#fd7e14", BankAccount: "#d63384" };

  // Nodes on a circle around the selected entity; edges as lines.
  function drawGraph(area, g, centre) {
    clear(area);
    var nodes = g.nodes || [];
    var edges = g.edges || [];
    if (!nodes.length) { area.appendChild(el("p", { class: "text-muted p-2" }, "Nothing to draw.")); return; }
    var W = 480, H = 360, cx = W / 2, cy = H / 2, R = Math.min(W, H) / 2 - 50;
    var pos = {};
    var ring = nodes.filter(function (n) { return n.id !== centre; });
    nodes.forEach(function (n) { if (n.id === centre) pos[n.id] = [cx, cy]; });
    var onRing = ring.length + (pos[centre] ? 0 : 0);
    ring.forEach(function (n, i) {
      var a = 2 * Math.PI * i / Math.max(1, onRing) - Math.PI / 2;
      pos[n.id] = [cx + R * Math.cos(a), cy + R * Math.sin(a)];
    });
    var root = svg("svg", { viewBox: "0 0 " + W + " " + H, role: "img", "aria-label": "Cluster graph", class: "cluster-graph" });
    edges.forEach(function (e) {
      var a = pos[e.src], b = pos[e.dst];
      if (!a || !b) return;
      var line = svg("line", { x1: a[0], y1: a[1], x2: b[0], y2: b[1], stroke: e.rel === "sameAs" ? "#6c757d" : "#adb5bd",
        "stroke-width": 1 + 2 * Math.min(1, num(e.w)), class: "graph-edge" });
      line.appendChild(svg("title", {}, String(e.rel || "") + (e.w ? " " + num(e.w).toFixed(2) : "") + (e.explain ? "\n" + [].concat(e.explain).join("\n") : "")));
      root.appendChild(line);
    });
    nodes.forEach(function (n) {
      var p = pos[n.id];
      if (!p) return;
      var grp = svg("g", { class: "graph-node" });
      grp.appendChild(svg("circle", { cx: p[0], cy: p[1], r: n.id === centre ? 12 : 8, fill: MDM_COLOURS[n.mdm] || "#6c757d", stroke: "#fff", "stroke-width": 2 }));
      var label = String(n.name || n.id);
      grp.appendChild(svg("text", { x: p[0], y: p[1] + 22, "text-anchor": "middle" }, label.length > 28 ? label.slice(0, 27) + "…" : label));
      grp.appendChild(svg("title", {}, label + (n.mdm ? " (" + n.mdm + ")" : "")));
      root.appendChild(grp);
    });
    area.appendChild(root);
  }

  function initErPage() {
    $("mdmFilter").addEventListener("change", function () { er.mdm = this.value; loadClusters(true); });
    $("loadMore").addEventListener("click", function () { er.page += 1; loadClusters(false); });
    $("searchForm").addEventListener("submit", function (ev) { ev.preventDefault(); search($("searchBox").value); });
    $("showAddresses").addEventListener("click", function () { showNeighbors("Location"); });
    $("showOrgs").addEventListener("click", function () { showNeighbors("Organisation"); });
    loadClusters(true);
  }

  function start() {
    var page = document.body.getAttribute("data-page");
    if (page === "profile") initProfilePage();
    else if (page === "er") initErPage();
  }

  // Exposed for the browser tests and for debugging from the console.
  window.Quorvel = { completenessBuckets: completenessBuckets, overridesDocument: overridesDocument, state: state };

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();
