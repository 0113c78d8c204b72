// A bridge script for the tests (Node.js built-ins only). It speaks the
// bridge's line protocol: it waits for the start line and then runs the steps
// listed in its app_id, separated by ";":
//   ready                {"event":"ready","pid":<pid>}
//   connect              {"event":"connected"}
//   stopped              {"event":"stopped"} (and it goes on running)
//   message:TEXT         {"event":"message","from":"tester","text":TEXT}
//   plain:TEXT           TEXT as a plain standard-output line
//   stderr:TEXT          TEXT as a standard-error line
//   echo-start           the start line back, as {"event":"info","message":<line>}
//   env:NAME             {"event":"info","message":"NAME=<value or (unset)>"}
//   invalid-utf8         a standard-output line that is not UTF-8
//   deep:LEVELS          {"event":"message","text":"x","extra":<LEVELS nested
//                        arrays>} as one standard-output line
//   flood:BYTES          BYTES of lines on standard output and on standard error
//   long:BYTES           one standard-output line of BYTES bytes (without its
//                        line feed): {"event":"message","from":"tester","text":"x
//                        followed by as many "消" as fit, then "x" up to the
//                        length, and no closing (the line is not JSON whole)
//   stop-reading         reads nothing more from its standard input (nor the
//                        stop line) and stays alive; notes "paused" (after note:)
//   ignore-stop          the stop line is ignored from now on
//   exit:CODE            exits with CODE
//   note:FILE            writes "pid <pid>" to FILE, then notes there "stop"
//                        for each stop line and "eof" at the end of its input
//   hold-output:SECONDS  starts `sleep SECONDS` on its own, holding this
//                        script's standard output and error open; notes
//                        "holder <pid>" (after note:)
// Without "ignore-stop", the stop line ends it with code 0. The end of its
// standard input ends it too.
'use strict';

const fs = require('fs');

let ignoreStop = false;
let stopReading = false;
let started = false;
let noteFile = null;

function note(text) {
  if (noteFile) fs.appendFileSync(noteFile, text + '\n');
}

function out(value) {
  process.stdout.write(typeof value === 'string' ? value + '\n' : JSON.stringify(value) + '\n');
}

function flood(bytes) {
  const line = JSON.stringify({ event: 'info', message: 'x'.repeat(200) }) + '\n';
  const errLine = 'e'.repeat(200) + '\n';
  for (let sent = 0; sent < bytes; sent += line.length) {
    process.stdout.write(line);
    process.stderr.write(errLine);
  }
  out({ event: 'info', message: 'flood done' });
}

function longLine(bytes) {
  const head = '{"event":"message","from":"tester","text":"x';
  const chars = Math.max(0, Math.floor((bytes - head.length) / 3));
  const line = head + '消'.repeat(chars) + 'x'.repeat(Math.max(0, bytes - head.length - 3 * chars));
  process.stdout.write(line + '\n');
}

function run(step, startLine) {
  const colon = step.indexOf(':');
  const name = colon < 0 ? step : step.slice(0, colon);
  const arg = colon < 0 ? '' : step.slice(colon + 1);
  switch (name) {
    case 'ready': return out({ event: 'ready', pid: process.pid });
    case 'connect': return out({ event: 'connected' });
    case 'stopped': return out({ event: 'stopped' });
    case 'message': return out({ event: 'message', from: 'tester', text: arg });
    case 'plain': return out(arg);
    case 'stderr': return process.stderr.write(arg + '\n');
    case 'echo-start': return out({ event: 'info', message: startLine });
    case 'env': return out({ event: 'info', message: arg + '=' + (process.env[arg] ?? '(unset)') });
    case 'invalid-utf8': return process.stdout.write(Buffer.from([0x7b, 0xff, 0xfe, 0x7d, 0x0a]));
    case 'deep': {
      const levels = Number(arg);
      return out('{"event":"message","text":"x","extra":' + '['.repeat(levels) + ']'.repeat(levels) + '}');
    }
    case 'flood': return flood(Number(arg));
    case 'long': return longLine(Number(arg));
    case 'stop-reading':
      stopReading = true;
      process.stdin.pause();
      setInterval(() => {}, 1 << 30);
      return note('paused');
    case 'ignore-stop':
      ignoreStop = true;
      setInterval(() => {}, 1 << 30);  // stays alive without its input too
      return;
    case 'exit': return exitWith(Number(arg));
    case 'hold-output': {
      const holder = require('child_process').spawn('sleep', [arg], {
        stdio: ['ignore', 'inherit', 'inherit'],
        detached: true,
      });
      holder.unref();
      return note('holder ' + holder.pid);
    }
    case 'note':
      noteFile = arg;
      return note('pid ' + process.pid);
    default: return out({ event: 'error', message: 'unknown step ' + step });
  }
}

// Leaves once everything written has reached the pipes.
function exitWith(code) {
  process.stdout.write('', () => process.stderr.write('', () => process.exit(code)));
}

let pending = '';
process.stdin.on('data', (chunk) => {
  if (stopReading) return;
  pending += chunk.toString('utf8');
  let nl;
  while ((nl = pending.indexOf('\n')) >= 0) {
    const line = pending.slice(0, nl);
    pending = pending.slice(nl + 1);
    let cmd;
    try {
      cmd = JSON.parse(line);
    } catch (e) {
      out({ event: 'error', message: 'bad command line', detail: line });
      continue;
    }
    if (stopReading) break;
    if (cmd.cmd === 'start' && !started) {
      started = true;
      for (const step of String(cmd.app_id).split(';')) if (step) run(step, line);
    } else if (cmd.cmd === 'stop') {
      note('stop');
      if (ignoreStop) out({ event: 'info', message: 'stop ignored' });
      else exitWith(0);
    }
  }
});
process.stdin.on('end', () => {
  note('eof');
  if (!ignoreStop) exitWith(0);
});
