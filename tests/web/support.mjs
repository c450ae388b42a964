// The browser tests' server and data: starts the real program on a free
// loopback port in a scratch folder, and writes the fixture files.
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.unref();
    s.on("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

async function waitUntilUp(origin, child, log) {
  const deadline = Date.now() + 30000;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`the server ended (${child.exitCode}):\n${log()}`);
    try {
      const res = await fetch(origin + "/profile");
      if (res.ok) return;
    } catch { /* not listening yet */ }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`the server did not answer within 30 s:\n${log()}`);
}

// Starts `binary server` on 127.0.0.1 and a free port, in a scratch working
// folder (the server keeps its uploads in ./uploads).
export async function startServer(binary) {
  const port = await freePort();
  const cwd = fs.mkdtempSync(path.join(os.tmpdir(), "quorvel-web-server-"));
  // Resolved before the server moves into its scratch folder.
  const program = path.resolve(binary);
  const child = spawn(program, ["server", "--host", "127.0.0.1", "--port", String(port)], { cwd, stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  child.on("error", (e) => { output += `cannot start ${program}: ${e.message}\n`; });
  child.stdout.on("data", (d) => { output += d; });
  child.stderr.on("data", (d) => { output += d; });
  const origin = `http://127.0.0.1:${port}`;
  await waitUntilUp(origin, child, () => output);
  return {
    origin,
    output: () => output,
    stop: () => new Promise((resolve) => {
      if (child.exitCode !== null) return resolve();
      child.once("exit", () => { fs.rmSync(cwd, { recursive: true, force: true }); resolve(); });
      child.kill("SIGTERM");
      setTimeout(() => child.kill("SIGKILL"), 5000).unref();
    }),
  };
}

const FIRST = ["Olivia", "Amelia", "Isla", "Ava", "Mia", "Ivy", "Lily", "Freya", "Grace", "Ella", "Noah", "Oliver", "George",
  "Arthur", "Leo", "Harry", "Oscar", "Jack", "Henry", "Jacob", "Thomas", "Alfie", "Charlie", "Evie", "Rosie", "Poppy",
  "Sophia", "Isabella", "Daisy", "Alice", "Florence", "Archie", "Edward", "Samuel", "Joseph", "William", "Lucas", "Mason",
  "Ethan", "Sienna"];
const LAST = ["Smith", "Jones", "Taylor", "Brown", "Williams", "Wilson", "Johnson", "Davies", "Patel", "Wright", "Robinson",
  "Thompson", "Evans", "Walker", "White", "Roberts", "Green", "Hall", "Wood", "Jackson", "Clarke", "Hughes", "Edwards",
  "Turner", "Hill", "Moore", "Cooper", "Ward", "Morris", "King", "Baker", "Harris", "Lewis", "Martin", "Scott", "Young",
  "Allen", "Mitchell", "Carter", "Phillips"];
const STREETS = ["High Street", "Station Road", "Church Lane", "Park Avenue", "Victoria Road", "Green Lane", "Manor Road", "Mill Lane"];
const CITIES = [["London", "SW1A 1AA"], ["Leeds", "LS1 4DY"], ["Bristol", "BS1 5TR"], ["Manchester", "M1 1AE"], ["York", "YO1 7HH"]];

function csv(rows) {
  return rows.map((r) => r.map((v) => (/[",\n]/.test(v) ? `"${v.replace(/"/g, '""')}"` : v)).join(",")).join("\n") + "\n";
}

// Writes the fixture files into `dir` and describes them.
export function fixtures(dir) {
  // "iban_no" is scored as an IBAN with Low confidence.
  const header = ["customer_id", "first_name", "last_name", "email", "balance", "notes", "iban_no"];
  const ibans = ["GB82WEST12345698765432", "GB33BUKB20201555555555", "GB94BARC10201530093459"];
  const customer = (i) => {
    const first = FIRST[i % FIRST.length];
    const last = LAST[(i * 7) % LAST.length];
    // Every third row misses its e-mail and every fifth its notes, so the
    // records spread over several completeness buckets.
    return [`C${String(1000 + i)}`, first, last, i % 3 === 0 ? "" : `${first}.${last}@example.co.uk`.toLowerCase(),
      (i * 37.5 % 2000).toFixed(2), i % 5 === 0 ? "" : ["vip", "new", "late payer"][i % 3], ibans[i % 3]];
  };
  const write = (name, text) => { const p = path.join(dir, name); fs.writeFileSync(p, text); return p; };
  const northA = write("customers_north_a.csv", csv([header, ...Array.from({ length: 30 }, (_, i) => customer(i))]));
  const northB = write("customers_north_b.csv", csv([header, ...Array.from({ length: 20 }, (_, i) => customer(i + 30))]));

  const hostileValue = "<img src=x onerror=window.__xss=1>";
  const hostileRows = Array.from({ length: 40 }, (_, i) => [`R${i}`, ["open", "closed"][i % 2]]);
  hostileRows[7][1] = hostileValue;
  const hostile = write("<img src=x onerror=window.__xss=2>.csv", csv([["id", "note"], ...hostileRows]));

  // 40 people, each written twice with small differences, and the
  // addresses they share: many Person and Location clusters.
  const people = [["first_name", "last_name", "email", "phone", "address", "city", "postcode"]];
  for (let i = 0; i < 40; i++) {
    const first = FIRST[i], last = LAST[i];
    const [city, postcode] = CITIES[i % CITIES.length];
    const street = `${10 + i} ${STREETS[i % STREETS.length]}`;
    const email = `${first}.${last}@example.com`.toLowerCase();
    const phone = `07700 9${String(10000 + i * 37).slice(-5)}`;
    people.push([first, last, email, phone, street, city, postcode]);
    people.push([first.toUpperCase(), last, email, phone.replace(" ", ""), street.replace("Road", "Rd"), city, postcode]);
  }
  const peopleFile = write("people.csv", csv(people));

  const pasteText = "name,city,amount,joined\nAda,London,12.50,2021-01-04\nBen,Leeds,7.25,2020-11-30\nCyd,York,,2019-06-15\nDee,London,3.00,2022-02-01\n";
  return { northA, northB, northRows: 50, hostile, hostileValue, people: peopleFile, searchName: FIRST[3], pasteText };
}
