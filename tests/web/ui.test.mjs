// End-to-end tests of the web UI: the real `quorvel server` on a free
// loopback port, driven by Debian's chromium through playwright-core.
// Run by CTest (see CMakeLists.txt); QUORVEL_BINARY names the program and
// QUORVEL_WEB_OUT the folder for screenshots and downloads.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { startServer, fixtures } from "./support.mjs";
import { chromium } from "playwright-core";

const binary = process.env.QUORVEL_BINARY;
const outDir = process.env.QUORVEL_WEB_OUT || fs.mkdtempSync(path.join(os.tmpdir(), "quorvel-web-"));
const browserPath = process.env.QUORVEL_CHROMIUM || "/usr/bin/chromium";

let server;
let browser;
let data;

before(async () => {
  assert.ok(binary, "QUORVEL_BINARY must name the quorvel program");
  assert.ok(fs.existsSync(browserPath), `${browserPath} is missing: run scripts/setup`);
  fs.mkdirSync(outDir, { recursive: true });
  data = fixtures(fs.mkdtempSync(path.join(os.tmpdir(), "quorvel-web-data-")));
  server = await startServer(binary);
  browser = await chromium.launch({ executablePath: browserPath, headless: true, args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"] });
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.stop();
});

// A fresh browser profile for one case. Any request to another origin is
// refused and fails the case; so does an uncaught page error or a dialog.
async function openPage(t, pathName, { init } = {}) {
  const context = await browser.newContext({ acceptDownloads: true, viewport: { width: 1360, height: 900 } });
  const foreign = [];
  const problems = [];
  await context.route("**/*", (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== server.origin && !["data:", "blob:"].includes(url.protocol)) {
      foreign.push(url.href);
      return route.abort();
    }
    return route.continue();
  });
  if (init) await context.addInitScript(init);
  const page = await context.newPage();
  page.on("pageerror", (e) => problems.push("page error: " + e.message));
  page.on("dialog", (d) => { problems.push("dialog: " + d.message()); d.dismiss(); });
  t.after(async () => {
    await context.close();
    assert.deepEqual(foreign, [], "requests to another origin");
    assert.deepEqual(problems, []);
  });
  await page.goto(server.origin + pathName);
  return page;
}

async function shot(page, name) {
  await page.screenshot({ path: path.join(outDir, name + ".png"), fullPage: true });
}

async function upload(page, files, { er = false } = {}) {
  await page.setInputFiles("#fileInput", files);
  if (er) await page.check("#uploadRunER");
  const answer = page.waitForResponse((r) => r.url().endsWith("/processlocal"));
  await page.click("#runUpload");
  const res = await answer;
  assert.equal(res.status(), 200, await res.text());
  await page.waitForSelector("#runUpload:not([disabled])");
  return res;
}

async function openField(scope, name) {
  const row = scope.locator(`.field-row[data-field="${name}"]`).first();
  await row.locator(".accordion-button").click();
  await row.locator(".accordion-collapse.show").waitFor();
  return row;
}

test("pages and libraries are served from the program itself", async (t) => {
  const page = await openPage(t, "/profile");
  assert.equal(await page.title(), "Start Profiling | Quorvel");
  assert.equal(await page.evaluate(() => typeof window.bootstrap + typeof window.Chart + typeof window.iziToast + typeof window.html2pdf),
    "objectfunctionobjectfunction");
  const icons = await page.evaluate(async () => (await document.fonts.load('16px "bootstrap-icons"', "\uF26B")).length > 0);
  assert.ok(icons, "the icon font is loaded");
  const logo = await page.request.get(server.origin + "/assets/favicon.png");
  const png = await logo.body();
  assert.equal(png.readUInt32BE(16), 174);
  assert.equal(png.readUInt32BE(20), 174);
});

test("the loading forms warn about missing input and the tabs fold away", async (t) => {
  const page = await openPage(t, "/profile");
  const chooser = page.waitForEvent("filechooser");
  await page.click("#runUpload");
  await chooser;
  await page.click("#cloud-tab");
  await page.click("#runCloud");
  const log = page.locator("#notifications");
  assert.match(await log.textContent(), /No Files: Please select at least one file to upload\./);
  assert.match(await log.textContent(), /Missing Fields: Please enter all required cloud connection details\./);
  assert.doesNotMatch(await log.textContent(), /Config was retrieved/, "nothing claims a configuration was retrieved");
  await page.click("#toggleTabs");
  assert.equal(await page.locator("#toggleTabs").textContent(), "Show Tabs");
  assert.ok(await page.locator("#loadSection.collapsed-section").count());
  await page.click("#toggleTabs");
  assert.equal(await page.locator("#toggleTabs").textContent(), "Hide Tabs");
});

test("uploading two files shows their group with counts and the completeness bar", async (t) => {
  const page = await openPage(t, "/profile");
  await upload(page, [data.northA, data.northB]);
  const groups = page.locator(".result-group");
  assert.equal(await groups.count(), 1);
  const summary = await groups.first().locator(".group-summary").textContent();
  assert.match(summary, /📁 2 files/);
  assert.match(summary, new RegExp(`🧾 ${data.northRows} records`));
  assert.match(summary, /🔢 7 fields/);
  assert.match(summary, /✅ \d+\.\d% complete/);
  const widths = await groups.first().locator(".completeness-segment").evaluateAll((segs) => segs.map((s) => parseFloat(s.style.width)));
  assert.ok(widths.length >= 2, "records of different completeness fall in different buckets");
  assert.ok(Math.abs(widths.reduce((a, b) => a + b, 0) - 100) < 0.01);
  assert.deepEqual(await groups.first().locator(".contributors .contributor-name").allTextContents(),
    ["customers_north_a.csv", "customers_north_b.csv"]);
  assert.equal(await page.locator("#runUpload").textContent(), "Re-run with selected types");
  await shot(page, "profile-groups");
  await openField(groups.first(), "email");
  await shot(page, "profile-field-core");

  // One contributor's own profile, fetched from the server's profile store.
  // Until a store is configured the route answers 501, and the window
  // says so instead of showing an empty profile.
  const fetched = page.waitForResponse((r) => r.url().includes("/getprofile/"));
  await groups.first().locator(".view-file-profile").first().click();
  const answer = await fetched;
  const modal = page.locator("#fileProfileModal.show");
  await modal.waitFor();
  if (answer.status() === 200) {
    assert.equal(await modal.locator(".field-row").count(), 7);
    assert.match(await modal.locator(".file-profile-summary").textContent(), /^30 records \| 7 fields/);
  } else {
    assert.match(await modal.locator(".alert-danger").textContent(), /^Failed to load profile: /);
    assert.match(await page.locator("#notifications").textContent(), /Failed to fetch profile data\. Please check your file or credentials\./);
  }
});

test("pasted text opens the File Profile window, which exports JSON and PDF", async (t) => {
  const page = await openPage(t, "/profile");
  await page.click("#paste-tab");
  await page.click("#runPaste");
  assert.match(await page.locator("#notifications").textContent(), /Empty Text: Please paste some tabular text first\./);
  await page.fill("#pasteText", data.pasteText);
  await page.click("#runPaste");
  const modal = page.locator("#fileProfileModal.show");
  await modal.waitFor();
  assert.equal(await modal.locator(".field-row").count(), 4);
  await openField(modal, "city");
  await shot(page, "file-profile-window");

  const [json] = await Promise.all([page.waitForEvent("download"), page.click("#exportJson")]);
  assert.equal(json.suggestedFilename(), "profile-export.json");
  const exported = JSON.parse(fs.readFileSync(await json.path(), "utf8"));
  assert.deepEqual(Object.values(exported.fieldProfiles).map((f) => f.FieldName).sort(), ["amount", "city", "joined", "name"]);
  assert.ok(exported.recordProfile, "the record profile is exported");

  const [pdf] = await Promise.all([page.waitForEvent("download", { timeout: 60000 }), page.click("#exportPdf")]);
  assert.equal(pdf.suggestedFilename(), "quorvel-profile.pdf");
  const bytes = fs.readFileSync(await pdf.path());
  assert.equal(bytes.subarray(0, 5).toString(), "%PDF-");
  assert.match(bytes.subarray(-1024).toString(), /%%EOF/);
  fs.copyFileSync(await pdf.path(), path.join(outDir, "quorvel-profile.pdf"));
});

test("a data-type override is sent with the re-run and changes the result", async (t) => {
  const page = await openPage(t, "/profile");
  await upload(page, [data.northA]);
  const group = page.locator(".result-group").first();
  const before = await group.locator('.field-row[data-field="balance"] .field-type').textContent();
  assert.equal(before, "Float");
  const row = await openField(group, "balance");
  await row.locator(".data-type-chooser").selectOption("string");
  assert.ok(await row.locator(".locked-badge:not(.d-none)").count(), "the row shows it is locked");

  const sent = page.waitForRequest((r) => r.url().endsWith("/processlocal"));
  await upload(page, [data.northA]);
  const body = (await sent).postDataBuffer().toString("utf8");
  assert.match(body, /name="overrides"; filename="overrides.json"/);
  const doc = JSON.parse(body.slice(body.indexOf("{\"rerun\""), body.indexOf("\r\n", body.indexOf("{\"rerun\""))));
  assert.deepEqual(doc.profiles, [{ fileName: path.basename(data.northA), fields: { balance: { dataType: "string" } } }]);
  assert.deepEqual(doc.global, { fields: { balance: { dataType: "string" } } });
  assert.equal(doc.overrideMode, "partial");
  assert.equal(await page.locator('.result-group .field-row[data-field="balance"] .field-type').first().textContent(), "String");
});

test("a seventh run pushes the oldest recent-run card out", async (t) => {
  const seeded = Array.from({ length: 6 }, (_, i) => ({
    summary: `Seeded run ${i + 1}`, fileCount: 1, ranAt: new Date(Date.UTC(2026, 0, 10 - i)).toISOString(),
    source: { provider: "Local", bucket: "local", addedAt: new Date(Date.UTC(2026, 0, 10 - i)).toISOString() },
  }));
  const page = await openPage(t, "/profile", {
    init: `if (!sessionStorage.getItem("seeded")) { sessionStorage.setItem("seeded", "1"); localStorage.setItem("quorvel_recent_runs", ${JSON.stringify(JSON.stringify(seeded))}); }`,
  });
  await upload(page, [data.northA]);
  await page.click("#recent-tab");
  await page.locator("#recentPane.show").waitFor();
  const cards = page.locator("#recentRuns .recent-run .fw-semibold");
  assert.deepEqual(await cards.allTextContents(), ["Uploaded 1 file via browser", "Seeded run 1", "Seeded run 2", "Seeded run 3", "Seeded run 4", "Seeded run 5"]);
  await shot(page, "recent-runs");
  await page.reload();
  await page.click("#recent-tab");
  assert.equal(await page.locator("#recentRuns .recent-run").count(), 6, "the cap holds after a reload");
  await page.locator("#recentRuns .recent-run").first().click();
  await page.locator("#uploadPane.active").waitFor();
});

test("a field whose MDM inference has Low confidence shows no MDM type", async (t) => {
  const page = await openPage(t, "/profile");
  const res = await upload(page, [data.northA]);
  const group = Object.values(await res.json())[0];
  const profiles = Object.values(group.FieldNameProfile);
  const lows = profiles.filter((f) => f.InferredConfidence === "Low" && f.InferredMDMType).map((f) => f.FieldName);
  const confident = profiles.filter((f) => f.InferredConfidence !== "Low" && f.InferredMDMType).map((f) => f.FieldName);
  assert.ok(lows.length > 0 && confident.length > 0, "the fixture has both kinds of field");
  const shown = Object.fromEntries(await page.locator(".result-group .field-row").evaluateAll(
    (els) => els.map((e) => [e.dataset.field, e.querySelector(".field-mdm").textContent])));
  for (const f of lows) assert.equal(shown[f], "", `${f} has Low confidence`);
  for (const f of confident) assert.notEqual(shown[f], "", `${f} keeps its MDM type`);
});

test("the why window explains the MDM type, and unusual values filter by reason", async (t) => {
  const page = await openPage(t, "/profile");
  await upload(page, [data.northA, data.northB]);
  const row = await openField(page.locator(".result-group").first(), "email");
  await row.locator(".why-button").click();
  const why = page.locator("#whyModal.show");
  await why.waitFor();
  assert.match(await page.locator("#whyTitle").textContent(), /^email → EmailAddress \(High, \d+%\)$/);
  const trail = await why.locator(".why-trail li").allTextContents();
  assert.ok(trail.length >= 2 && trail.every((l) => /[+-]\d+\.\d\d$/.test(l)), trail.join("\n"));
  await why.locator(".btn-close").click();
  await why.waitFor({ state: "detached" }).catch(() => {});
  await page.locator("#whyModal.show").waitFor({ state: "hidden" });

  await row.getByRole("tab", { name: "Values & Outliers" }).click();
  await row.getByRole("tab", { name: "Unusual Values" }).click();
  const unusual = row.locator(".unusual-values");
  assert.match(await unusual.textContent(), /Total flagged rows: 2/);
  const filters = await unusual.locator(".reason-filters button").allTextContents();
  assert.deepEqual(filters, ["All", "unexpected duplicate (2)"]);
  await unusual.locator(".reason-filters button", { hasText: "unexpected duplicate" }).click();
  assert.equal(await unusual.locator("tbody tr").count(), 1);
  assert.match(await unusual.locator("tbody tr").first().textContent(), /@example\.co\.uk2/);
  await row.getByRole("tab", { name: "Validation" }).click();
  assert.match(await row.locator(".validation-values").textContent(), /Severity: Info Total failures: 0/);
  await shot(page, "unusual-values");
});

test("a hostile value is shown as text", async (t) => {
  const page = await openPage(t, "/profile");
  await page.evaluate(() => { window.__xss = 0; });
  await upload(page, [data.hostile]);
  const row = await openField(page.locator(".result-group").first(), "note");
  await row.getByRole("tab", { name: "Values & Outliers" }).click();
  await row.getByRole("tab", { name: "Unusual Values" }).click();
  const text = await page.locator(".result-group").first().textContent();
  assert.ok(text.includes(data.hostileValue), "the value appears as written");
  assert.equal(await page.locator('img[src="x"]').count(), 0);
  assert.equal(await page.evaluate(() => window.__xss), 0);
  await shot(page, "hostile-value");
});

test("after an ER run the ER page lists, filters, pages, searches and draws clusters", async (t) => {
  const page = await openPage(t, "/profile");
  const res = await upload(page, [data.people], { er: true });
  assert.ok(res.headers()["x-er-run-id"], "the run is kept");
  await page.locator("#erSummaryCard").waitFor();
  assert.match(await page.locator("#erSummaryCard").textContent(), /clusters? found/);
  await shot(page, "profile-er-summary");

  // The group's "Matches" button downloads the pairs entity resolution
  // accepted in that group: here each person's two rows.
  const [matches] = await Promise.all([page.waitForEvent("download"), page.locator(".matches-button").first().click()]);
  const pairs = JSON.parse(fs.readFileSync(await matches.path(), "utf8"));
  assert.equal(pairs.group, await page.locator(".result-group").first().getAttribute("data-group-key"));
  assert.equal(pairs.pairs.length, 40);
  assert.ok(pairs.pairs.every((p) => p.a.values.last_name === p.b.values.last_name), "pairs join the same person");

  await page.goto(server.origin + "/er");
  assert.equal(await page.title(), "ER Results");
  const rows = page.locator("#clusterRows tr");
  await rows.first().waitFor();
  const firstPage = await rows.count();
  assert.equal(firstPage, 25);
  assert.ok(await page.locator("#loadMore:not([disabled])").count(), "more clusters than one page");
  await page.click("#loadMore");
  await page.waitForFunction((n) => document.querySelectorAll("#clusterRows tr").length > n, firstPage);
  const keys = await rows.evaluateAll((r) => r.map((x) => x.dataset.entity));
  assert.equal(new Set(keys).size, keys.length, "pages do not repeat clusters");
  await shot(page, "er-clusters");

  await page.selectOption("#mdmFilter", "Location");
  await page.waitForFunction(() => [...document.querySelectorAll("#clusterRows tr td:nth-child(2)")].every((td) => td.textContent === "Location"));
  await page.selectOption("#mdmFilter", "Person");
  await page.waitForFunction(() => { const c = [...document.querySelectorAll("#clusterRows tr td:nth-child(2)")]; return c.length > 0 && c.every((td) => td.textContent === "Person"); });

  await page.fill("#searchBox", data.searchName);
  const searched = page.waitForResponse((r) => r.url().includes("/search?"));
  await page.click("#searchForm button");
  await searched;
  await page.waitForFunction(() => /for “/.test(document.getElementById("clusterNote").textContent));
  const hits = await rows.allTextContents();
  assert.ok(hits.length > 0 && hits.some((h) => h.includes(data.searchName)), hits.join("\n"));

  await rows.first().click();
  await page.locator("#graphArea svg .graph-node").first().waitFor();
  assert.ok(await page.locator("#graphArea svg .graph-node").count() >= 2, "a cluster has at least two records");
  assert.ok(await page.locator("#graphArea svg .graph-edge").count() >= 1);
  await shot(page, "er-graph");
});
