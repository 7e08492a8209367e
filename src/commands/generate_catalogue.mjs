// Reads the command catalogue (catalogue.txt) and writes the C++ command table
// and the page's TypeScript typings from it, so the two cannot drift apart.
//
//   node generate_catalogue.mjs CATALOGUE OUT_DIR      write the C++ and TS files
//   node generate_catalogue.mjs --check CATALOGUE DIR  fail when DIR's commands.ts
//                                                       and events.ts are stale
//   node generate_catalogue.mjs --write-ts CATALOGUE DIR  refresh them
import fs from 'node:fs';
import path from 'node:path';

const PRIMITIVES = {
  u8: { cpp: 'std::uint8_t', ts: 'number' },
  i8: { cpp: 'std::int8_t', ts: 'number' },
  u16: { cpp: 'std::uint16_t', ts: 'number' },
  u32: { cpp: 'std::uint32_t', ts: 'number' },
  i32: { cpp: 'std::int32_t', ts: 'number' },
  count: { cpp: 'std::uint64_t', ts: 'number' },
  f32: { cpp: 'float', ts: 'number' },
  f64: { cpp: 'double', ts: 'number' },
  bool: { cpp: 'bool', ts: 'boolean' },
  string: { cpp: 'std::string', ts: 'string' },
};
const STATE_PARAM = {
  AppState: 'state', UiWatchdogState: 'state', StuckNoteVouchState: 'state',
  FxShared: 'fx', FreeVoiceState: 'voices',
};
const KINDS = { handler: 'Handler', inline: 'Inline', task: 'Task' };

// The parameter name under which handlers receive a managed state.
function stateParam(state) {
  if (!STATE_PARAM[state]) fail(`state ${state} has no parameter name`);
  return STATE_PARAM[state];
}

function fail(message) {
  console.error(`catalogue: ${message}`);
  process.exit(1);
}

function splitFields(line, count, where) {
  const parts = line.split(' | ').map((s) => s.trim());
  if (parts.length !== count) fail(`${where}: expected ${count} fields, found ${parts.length}`);
  return parts;
}

export function parseCatalogue(text) {
  const cat = { states: new Map(), shapes: new Map(), commands: [], events: [] };
  text.split('\n').forEach((raw, index) => {
    const line = raw.trim();
    const where = `line ${index + 1}`;
    if (line === '' || line.startsWith('#')) return;
    const space = line.indexOf(' ');
    const word = line.slice(0, space);
    const rest = line.slice(space + 1);
    if (word === 'state') {
      const [name, cpp, header] = splitFields(rest, 3, where);
      cat.states.set(name, { name, cpp, header: header === '-' ? null : header });
    } else if (word === 'shape') {
      const first = rest.indexOf(' | ');
      const second = rest.indexOf(' | ', first + 3);
      if (first < 0 || second < 0) fail(`${where}: a shape needs a name, a C++ type and a TypeScript type`);
      const name = rest.slice(0, first).trim();
      cat.shapes.set(name, { name, cpp: rest.slice(first + 3, second).trim(), ts: rest.slice(second + 3).trim() });
    } else if (word === 'command') {
      const [name, kind, family, status, shared, args, result] = splitFields(rest, 7, where);
      if (!KINDS[kind]) fail(`${where}: unknown kind ${kind}`);
      if (status !== 'ready' && status !== 'pending') fail(`${where}: unknown status ${status}`);
      cat.commands.push({
        name, kind, family, ready: status === 'ready',
        shared: shared === '-' ? [] : shared.split(',').map((s) => s.trim()),
        args: args === '-' ? [] : args.split(', ').map((a) => parseArg(a, where)),
        result: result,
      });
    } else if (word === 'event') {
      const [name, direction, payload] = splitFields(rest, 3, where);
      if (direction !== 'core' && direction !== 'page') fail(`${where}: unknown direction ${direction}`);
      cat.events.push({ name, direction, payload });
    } else {
      fail(`${where}: unknown line kind ${word}`);
    }
  });
  validate(cat);
  return cat;
}

function parseArg(text, where) {
  const colon = text.indexOf(':');
  if (colon < 0) fail(`${where}: argument ${text} has no type`);
  let type = text.slice(colon + 1).trim();
  const optional = type.endsWith('?');
  if (optional) type = type.slice(0, -1);
  return { key: text.slice(0, colon).trim(), type, optional };
}

function validate(cat) {
  const names = new Set();
  for (const c of cat.commands) {
    if (names.has(c.name)) fail(`command ${c.name} is declared twice`);
    names.add(c.name);
    for (const s of c.shared) if (!cat.states.has(s)) fail(`${c.name}: unknown state ${s}`);
    if (new Set(c.shared.map(stateParam)).size !== c.shared.length) fail(`${c.name}: two states share a parameter name`);
    if (c.ready) for (const s of c.shared) if (!cat.states.get(s).header) fail(`${c.name}: ready but ${s} has no header yet`);
    for (const a of c.args) cppType(cat, a.type, c.name);
    resultCpp(cat, c.result, c.name);
  }
  for (const e of cat.events) tsType(cat, e.payload, e.name);
}

function baseType(type) {
  let depth = 0;
  while (type.endsWith('[]')) { type = type.slice(0, -2); depth++; }
  return { base: type, depth };
}

function enumValues(type) {
  const m = /^enum<(.+)>$/.exec(type);
  return m ? m[1].split(',').map((s) => s.trim()) : null;
}

// path<TEXT>: the not-found text of a path or name argument, or null.
function pathNotFound(type) {
  const m = /^path<(.*)>$/.exec(type);
  return m ? m[1] : null;
}

function cppType(cat, type, where) {
  const { base, depth } = baseType(type);
  let cpp;
  if (pathNotFound(base) !== null) {
    if (depth) fail(`${where}: arrays of paths are not supported`);
    cpp = 'std::string';
  } else if (enumValues(base)) {
    if (depth) fail(`${where}: arrays of enumerations are not supported`);
    cpp = 'std::string';
  } else if (PRIMITIVES[base]) cpp = PRIMITIVES[base].cpp;
  else if (cat.shapes.has(base)) cpp = cat.shapes.get(base).cpp;
  else fail(`${where}: unknown type ${base}`);
  for (let i = 0; i < depth; i++) cpp = `std::vector<${cpp}>`;
  return cpp;
}

// later<R>: the handler answers an R through the ipc::Answer it is handed,
// perhaps from another thread after it has returned; null otherwise.
function laterResult(result) {
  const m = /^later<(.+)>$/.exec(result);
  return m ? m[1] : null;
}

function resultCpp(cat, result, where) {
  const later = laterResult(result);
  if (later !== null) return resultCpp(cat, later, where);
  if (result === 'null') return 'void';
  const optional = result.endsWith('?');
  const cpp = cppType(cat, optional ? result.slice(0, -1) : result, where);
  return optional ? `std::optional<${cpp}>` : cpp;
}

function tsType(cat, type, where) {
  const later = laterResult(type);
  if (later !== null) return tsType(cat, later, where);
  if (type === 'null') return 'null';
  const optional = type.endsWith('?');
  if (optional) type = type.slice(0, -1);
  const { base, depth } = baseType(type);
  let ts;
  const values = enumValues(base);
  if (pathNotFound(base) !== null) ts = 'string';
  else if (values) ts = values.map((v) => JSON.stringify(v)).join(' | ');
  else if (PRIMITIVES[base]) ts = PRIMITIVES[base].ts;
  else if (cat.shapes.has(base)) ts = base;
  else fail(`${where}: unknown type ${base}`);
  for (let i = 0; i < depth; i++) ts = /[ |&]/.test(ts) ? `(${ts})[]` : `${ts}[]`;
  return optional ? `${ts} | null` : ts;
}

// ---------------------------------------------------------------- C++ output

const HEADER_NOTE = '// Generated from src/commands/catalogue.txt by src/commands/generate_catalogue.mjs. Do not edit.';

function handlerSignature(cat, c) {
  const params = ['ipc::CommandContext& context'];
  const later = laterResult(c.result) !== null;
  if (later) params.push(`ipc::Answer<${resultCpp(cat, c.result, c.name)}> answer`);
  for (const s of c.shared) params.push(`${cat.states.get(s).cpp}& ${stateParam(s)}`);
  for (const a of c.args) {
    let t = cppType(cat, a.type, c.name);
    if (a.optional) t = `std::optional<${t}>`;
    params.push(`${t} ${snake(a.key)}`);
  }
  const returned = later ? 'void' : `Result<${resultCpp(cat, c.result, c.name)}>`;
  return `${returned} handle_${c.name}(${params.join(', ')})`;
}

function snake(key) {
  const s = key.replace(/[A-Z]/g, (m) => `_${m.toLowerCase()}`);
  return ['default', 'delete', 'new', 'and', 'or', 'not'].includes(s) ? `${s}_` : s;
}

function emitHeader(cat) {
  const forward = [...cat.states.values()].map((s) => {
    const parts = s.cpp.split('::');
    const name = parts.pop();
    return `namespace ${parts.join('::')} { struct ${name}; }`;
  });
  const decls = cat.commands.filter((c) => c.ready).map((c) => `${handlerSignature(cat, c)};`);
  const events = cat.events.filter((e) => e.direction === 'core');
  return `${HEADER_NOTE}
// The command table and the handler functions its ready commands call. Each
// handler runs after its arguments were read, on the thread its kind gives.
#pragma once

#include "common/result.h"
#include "ipc/answer.h"
#include "ipc/arg_types.h"
#include "ipc/command_table.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

${forward.join('\n')}

namespace quiravo::commands {

// The entry of a command name, matched exactly; nullptr for an unknown name.
// Allocates nothing and scans only the names of the same length.
const ipc::CommandEntry* find_command(std::string_view name) noexcept;

// Every entry, in catalogue order.
std::span<const ipc::CommandEntry> all_commands() noexcept;

// Runs a known command (its reply is sent now or, for a task, later) and answers
// true. For an unknown name answers false and leaves the invocation untouched,
// for the caller to reject.
bool dispatch_command(ipc::Invocation&& invocation, ipc::CommandContext& context);

// Events from the core to the page.
enum class Event {
${events.map((e) => `  ${camel(e.name)},`).join('\n')}
};
std::string_view event_name(Event event) noexcept;
std::span<const std::string_view> core_event_names() noexcept;
std::span<const std::string_view> page_event_names() noexcept;
// Hands the event to the page (any thread); false when nothing could take it.
bool emit(ipc::EventEmitter& events, Event event, std::string payload_json);

${decls.join('\n')}

}  // namespace quiravo::commands
`;
}

function camel(name) {
  return name.split('-').map((p) => p[0].toUpperCase() + p.slice(1)).join('');
}

function emitRun(cat, c) {
  const lines = [];
  const ctxUsed = c.ready;
  lines.push(`void run_${c.name}(ipc::Invocation&& inv, ipc::CommandContext& context) {`);
  const body = [];
  if (c.ready) {
    for (const s of c.shared) {
      body.push(`auto& ${stateParam(s)} = context.states.get<${cat.states.get(s).cpp}>();`);
    }
  }
  for (const a of c.args) {
    const values = enumValues(a.type);
    const notFound = pathNotFound(a.type);
    const v = `arg_${snake(a.key)}`;
    if (notFound !== null) {
      const reader = a.optional ? 'read_optional_path_arg' : 'read_path_arg';
      body.push(`auto ${v} = ipc::${reader}({k_name, "${a.key}", inv}, ${JSON.stringify(notFound)});`);
    } else if (values) {
      if (a.optional) fail(`${c.name}: optional enumerations are not supported`);
      body.push(`static constexpr std::string_view k_${snake(a.key)}[] = {${values.map((x) => JSON.stringify(x)).join(', ')}};`);
      body.push(`auto ${v} = ipc::read_enum_arg({k_name, "${a.key}", inv}, k_${snake(a.key)});`);
    } else {
      let t = cppType(cat, a.type, c.name);
      if (a.optional) t = `std::optional<${t}>`;
      body.push(`auto ${v} = ipc::read_arg<${t}>({k_name, "${a.key}", inv});`);
    }
    body.push(`if (!${v}) return inv.fail(std::move(${v}).error().message);`);
  }
  if (c.ready && laterResult(c.result) !== null) {
    const answer = `ipc::Answer<${resultCpp(cat, c.result, c.name)}>(std::move(inv))`;
    const callArgs = ['context', answer, ...c.shared.map(stateParam), ...c.args.map((a) => `std::move(*arg_${snake(a.key)})`)];
    body.push(`handle_${c.name}(${callArgs.join(', ')});`);
  } else if (c.ready) {
    const callArgs = ['context', ...c.shared.map(stateParam), ...c.args.map((a) => `std::move(*arg_${snake(a.key)})`)];
    body.push(`auto result = handle_${c.name}(${callArgs.join(', ')});`);
    body.push('if (!result) return inv.fail(std::move(result).error().message);');
    body.push('inv.succeed(ipc::result_text(result));');
  } else {
    if (!ctxUsed) body.unshift('(void)context;');
    body.push(`inv.fail(std::string(k_pending));`);
  }
  const nameConst = `  [[maybe_unused]] static constexpr std::string_view k_name = "${c.name}";`;
  const pendingConst = c.ready ? '' : `  static constexpr std::string_view k_pending = "command ${c.name} is not available yet";\n`;
  if (c.kind === 'task') {
    lines.push(`  auto shared = std::make_shared<ipc::Invocation>(std::move(inv));`);
    lines.push(`  context.tasks.spawn([shared, &context]() {`);
    lines.push(`    ipc::Invocation inv = std::move(*shared);`);
    lines.push(`  ${nameConst}`);
    if (pendingConst) lines.push(`  ${pendingConst.trimEnd()}`);
    for (const b of body) lines.push(`    ${b}`);
    lines.push('  });');
  } else {
    lines.push(nameConst);
    if (pendingConst) lines.push(pendingConst.trimEnd());
    for (const b of body) lines.push(`  ${b}`);
  }
  lines.push('}');
  return lines.join('\n');
}

function emitSource(cat) {
  const includes = new Set();
  for (const c of cat.commands) if (c.ready) for (const s of c.shared) includes.add(cat.states.get(s).header);
  const runs = cat.commands.map((c) => emitRun(cat, c));
  const entries = cat.commands.map((c) =>
    `    {"${c.name}", ipc::CommandKind::${KINDS[c.kind]}, &run_${c.name}},`);
  const byLength = new Map();
  cat.commands.forEach((c, i) => {
    if (!byLength.has(c.name.length)) byLength.set(c.name.length, []);
    byLength.get(c.name.length).push(i);
  });
  const cases = [...byLength.keys()].sort((a, b) => a - b).map((len) => {
    const idx = byLength.get(len);
    return `    case ${len}:\n${idx.map((i) => `      if (std::memcmp(name.data(), "${cat.commands[i].name}", ${len}) == 0) return &kCommands[${i}];`).join('\n')}\n      return nullptr;`;
  });
  const core = cat.events.filter((e) => e.direction === 'core');
  const page = cat.events.filter((e) => e.direction === 'page');
  return `${HEADER_NOTE}
#include "command_table.h"

${[...includes].sort().map((h) => `#include "${h}"`).join('\n')}
#include "ipc/arg_readers.h"
#include "ipc/json_text.h"

#include <cstring>
#include <memory>
#include <utility>

namespace quiravo::commands {

namespace {

${runs.join('\n\n')}

constexpr ipc::CommandEntry kCommands[] = {
${entries.join('\n')}
};

constexpr std::string_view kCoreEvents[] = {
${core.map((e) => `    "${e.name}",`).join('\n')}
};

constexpr std::string_view kPageEvents[] = {
${page.map((e) => `    "${e.name}",`).join('\n')}
};

}  // namespace

const ipc::CommandEntry* find_command(std::string_view name) noexcept {
  switch (name.size()) {
${cases.join('\n')}
    default:
      return nullptr;
  }
}

std::span<const ipc::CommandEntry> all_commands() noexcept { return kCommands; }

bool dispatch_command(ipc::Invocation&& invocation, ipc::CommandContext& context) {
  const ipc::CommandEntry* entry = find_command(invocation.name());
  if (entry == nullptr) return false;
  entry->run(std::move(invocation), context);
  return true;
}

std::string_view event_name(Event event) noexcept { return kCoreEvents[static_cast<int>(event)]; }
std::span<const std::string_view> core_event_names() noexcept { return kCoreEvents; }
std::span<const std::string_view> page_event_names() noexcept { return kPageEvents; }

bool emit(ipc::EventEmitter& events, Event event, std::string payload_json) {
  return events.emit(event_name(event), std::move(payload_json));
}

}  // namespace quiravo::commands
`;
}

function emitInstances(cat) {
  // Every scalar and argument shape, plain and optional, besides what the
  // catalogue uses today, so tests and later handlers can read any of them.
  const base = [...Object.values(PRIMITIVES).map((p) => p.cpp),
    ...[...cat.shapes.values()].map((s) => s.cpp)];
  const types = new Set();
  for (const t of base) { types.add(t); types.add(`std::optional<${t}>`); types.add(`std::vector<${t}>`); }
  for (const c of cat.commands) {
    for (const a of c.args) {
      if (enumValues(a.type) || pathNotFound(a.type) !== null) { types.add('std::string'); continue; }
      const t = cppType(cat, a.type, c.name);
      types.add(a.optional ? `std::optional<${t}>` : t);
    }
  }
  return `${HEADER_NOTE}
// Instantiates the argument readers for every type the catalogue uses.
#include "ipc/arg_readers_impl.h"

namespace quiravo::ipc {
${[...types].sort().map((t) => `template Result<${t}> read_arg<${t}>(const CommandArgument&);`).join('\n')}
}  // namespace quiravo::ipc
`;
}

// ---------------------------------------------------------------- TypeScript output

const TS_NOTE = '// Generated from src/commands/catalogue.txt by src/commands/generate_catalogue.mjs. Do not edit.';

function emitCommandsTs(cat) {
  const shapes = [...cat.shapes.values()].map((s) => `export type ${s.name} = ${s.ts};`);
  const args = cat.commands.map((c) => {
    if (c.args.length === 0) return `  ${c.name}: Record<string, never>;`;
    const fields = c.args.map((a) => `${a.key}${a.optional ? '?' : ''}: ${tsType(cat, a.type + (a.optional ? '?' : ''), c.name)}`);
    return `  ${c.name}: { ${fields.join('; ')} };`;
  });
  const results = cat.commands.map((c) => `  ${c.name}: ${tsType(cat, c.result, c.name)};`);
  return `${TS_NOTE}
// The core's IPC commands: argument and result types by command name.

${shapes.join('\n')}

export interface CommandArgs {
${args.join('\n')}
}

export interface CommandResults {
${results.join('\n')}
}

export type CommandName = keyof CommandArgs;

export type CommandKind = "handler" | "inline" | "task";

export const COMMANDS: Readonly<Record<CommandName, CommandKind>> = {
${cat.commands.map((c) => `  ${c.name}: "${c.kind}",`).join('\n')}
};

/** Commands without arguments may be called with the argument object left out. */
export type ArgsParam<K extends CommandName> = CommandArgs[K] extends Record<string, never>
  ? [args?: CommandArgs[K]]
  : [args: CommandArgs[K]];

export type Invoke = <K extends CommandName>(cmd: K, ...args: ArgsParam<K>) => Promise<CommandResults[K]>;
`;
}

function emitEventsTs(cat) {
  const used = new Set();
  const core = cat.events.filter((e) => e.direction === 'core');
  const page = cat.events.filter((e) => e.direction === 'page');
  const line = (e) => {
    const t = tsType(cat, e.payload, e.name);
    if (cat.shapes.has(e.payload)) used.add(e.payload);
    return `  "${e.name}": ${t};`;
  };
  const coreLines = core.map(line);
  const pageLines = page.map(line);
  const imports = [...used].sort();
  return `${TS_NOTE}
// Events between the core and the page: payload types by event name.
${imports.length ? `import type { ${imports.join(', ')} } from "./commands";\n` : ''}
/** Events the core emits to the page. */
export interface CoreEvents {
${coreLines.join('\n')}
}

/** Events the page emits to the core. */
export interface PageEvents {
${pageLines.join('\n')}
}

export type CoreEventName = keyof CoreEvents;
export type PageEventName = keyof PageEvents;

export const CORE_EVENT_NAMES: readonly CoreEventName[] = [
${core.map((e) => `  "${e.name}",`).join('\n')}
];

export const PAGE_EVENT_NAMES: readonly PageEventName[] = [
${page.map((e) => `  "${e.name}",`).join('\n')}
];
`;
}

// ---------------------------------------------------------------- main

function writeIfChanged(file, text) {
  if (fs.existsSync(file) && fs.readFileSync(file, 'utf8') === text) return;
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text);
}

function main(argv) {
  const mode = argv[0].startsWith('--') ? argv.shift() : '--cpp';
  const [cataloguePath, outDir] = argv;
  if (!cataloguePath || !outDir) fail('usage: generate_catalogue.mjs [--check|--write-ts] CATALOGUE DIR');
  const cat = parseCatalogue(fs.readFileSync(cataloguePath, 'utf8'));
  const ts = { 'commands.ts': emitCommandsTs(cat), 'events.ts': emitEventsTs(cat) };
  if (mode === '--check') {
    const stale = Object.entries(ts).filter(([name, text]) => {
      const file = path.join(outDir, name);
      return !fs.existsSync(file) || fs.readFileSync(file, 'utf8') !== text;
    });
    if (stale.length) {
      console.error(`stale generated typings in ${outDir}: ${stale.map(([n]) => n).join(', ')}`);
      console.error('refresh them with: cmake --build <build dir> --target update_page_typings');
      process.exit(1);
    }
    console.log(`${Object.keys(ts).join(' and ')} match the catalogue (${cat.commands.length} commands, ${cat.events.length} events)`);
    return;
  }
  if (mode === '--write-ts') {
    for (const [name, text] of Object.entries(ts)) writeIfChanged(path.join(outDir, name), text);
    return;
  }
  writeIfChanged(path.join(outDir, 'command_table.h'), emitHeader(cat));
  writeIfChanged(path.join(outDir, 'command_table.cpp'), emitSource(cat));
  writeIfChanged(path.join(outDir, 'arg_readers_instances.cpp'), emitInstances(cat));
  for (const [name, text] of Object.entries(ts)) writeIfChanged(path.join(outDir, 'ts', name), text);
}

main(process.argv.slice(2));
