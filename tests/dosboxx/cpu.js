// TOSWAP.EXE on the CPUs DOSBox-X can be: an 8086 and a 286 must get one
// line saying a 386 is needed and exit status 1 (never a hang), a 386 the
// program itself. Runs DOSBox-X headless in Node from the npm package
// `emulators`.
//   node cpu.js EMULATORS_DIR TOSWAP.EXE
// Prints "ok CPU" or "FAIL CPU: why" for each; exits 1 when one failed, 77
// when the package is not there (the test is then skipped).
const fs = require("fs");
const path = require("path");

const { spawnSync } = require("child_process");

// "--one CPU" runs one case and prints its result; the parent runs each case
// in a process of its own, since DOSBox-X's wasm build at times dies (in
// DOS_CloseFile, from DOS_Terminate, as a program ends) and takes the
// process with it.
const one = process.argv[2] === "--one" ? process.argv[3] : null;
const [pkgdir, exe] = process.argv.slice(one ? 4 : 2);
const emulators = require("./load.js")(pkgdir);

// The batch: the program, then its exit status as a batch file can tell it,
// on the console (the shell here does not redirect ECHO).
const BAT = ["@echo off", "TOSWAP.EXE /? > OUT.TXT", "IF ERRORLEVEL 1 GOTO ONE", "ECHO STATUS 0", "GOTO END",
             ":ONE", "ECHO STATUS 1", ":END", ""].join("\r\n");

async function run(cpu) {
  const conf = `[cpu]\ncputype=${cpu}\ncore=normal\n[autoexec]\nmount c .\nc:\nCALL RUN.BAT\n`;
  const ci = await emulators.dosboxXDirect([{ dosboxConf: conf, jsdosConf: { version: "8" } },
    { path: "TOSWAP.EXE", contents: new Uint8Array(fs.readFileSync(exe)) },
    { path: "RUN.BAT", contents: new Uint8Array(Buffer.from(BAT)) }]);
  let st = null;
  ci.events().onStdout((m) => {
    const said = /STATUS (\d)/.exec(m);
    if (said) st = said[1];
  });
  const read = async (f) => { try { return Buffer.from(await ci.fsReadFile(f)).toString(); } catch (e) { return null; } };
  for (const t0 = Date.now(); st === null && Date.now() - t0 < 30000;)
    await new Promise((r) => setTimeout(r, 200));
  const out = await read("OUT.TXT");
  await ci.exit();
  return { out, st };
}

// The emulator's own death as a program ends: Node's line for an exception
// nobody caught, thrown in the emulator's own script (dist/wdosbox-x.js).
// Only that is tried again; any other failure, and any wrong output or
// status, fails the case.
const EMULATORDIED = /(^|\n)[^\n]*\/emulators\/dist\/wdosbox-x\.js:\d+\n/;

// Runs case cpu in a child process: its output and exit status, or null
// when the batch could not tell them (.why then says what the child said).
function child(cpu) {
  const r = spawnSync(process.execPath, [__filename, "--one", cpu, pkgdir, exe], { encoding: "utf8", timeout: 120000 });
  const line = (r.stdout || "").split("\n").find((l) => l.startsWith("RESULT "));
  if (line)
    return JSON.parse(line.slice(7));
  return { out: null, st: null, why: `${r.error || ""}${r.stderr || ""}`.trim(), died: EMULATORDIED.test(r.stderr || "") };
}

if (one) {
  run(one).then((r) => {
    if (r.st !== null)
      console.log("RESULT " + JSON.stringify(r));
    process.exit(0);
  });
} else {
  let failed = false;
  for (const [cpu, want, status] of [["8086", "TOSWAP needs an 80386 or later\r\n", "1"],
                                     ["286", "TOSWAP needs an 80386 or later\r\n", "1"],
                                     ["386", "usage: toswap", "0"]]) {
    let r = child(cpu);
    if (r.died) {
      console.log(`(DOSBox-X itself died on the ${cpu} as the program ended: tried again)\n${r.why}`);
      r = child(cpu);
    }
    const ok = r.out !== null && (status === "0" ? r.out.startsWith(want) : r.out === want) && r.st === status;
    console.log(ok ? `ok ${cpu}` : `FAIL ${cpu}: said ${JSON.stringify(r.out)}, exit status ${r.st}${r.why ? "\n" + r.why : ""}`);
    failed ||= !ok;
  }
  process.exit(failed ? 1 : 0);
}
