// Summarizes a CSV file with the columnar engine from npm (@duckdb/node-api),
// for the side-by-side figures in scripts/bench:
//   node bench/summarize_columnar.cjs MODULES_DIR FILE [THREADS]
// MODULES_DIR is the folder npm installed the package into (the bench script
// installs it under build/bench-node). Prints the number of summary rows.
const path = require('path');

async function main() {
  const [modules, file, threads = '2'] = process.argv.slice(2);
  if (!modules || !file) {
    console.error('usage: summarize_columnar.cjs MODULES_DIR FILE [THREADS]');
    process.exit(2);
  }
  const api = require(require.resolve('@duckdb/node-api', { paths: [path.resolve(modules)] }));
  const instance = await api.DuckDBInstance.create(':memory:', { threads: String(threads) });
  const connection = await instance.connect();
  const quoted = file.replace(/'/g, "''");
  const reader = await connection.runAndReadAll(`SUMMARIZE SELECT * FROM read_csv('${quoted}')`);
  console.log(`${reader.currentRowCount} columns summarized`);
  connection.closeSync();
  instance.closeSync();
}

main().catch((err) => {
  console.error(err && err.message ? err.message : err);
  process.exit(1);
});
