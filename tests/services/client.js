// Edits a document through the language server, as an editor would: client.js SORVEL FOLDER.
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const { once } = require('node:events');
const { pathToFileURL } = require('node:url');
const rpc = require('vscode-jsonrpc/node');

const [sorvel, folder] = process.argv.slice(2);
const server = spawn(sorvel, ['lsp'], { stdio: ['pipe', 'pipe', 'inherit'] });
const client = rpc.createMessageConnection(server.stdout, server.stdin);
const next = (method) => new Promise((resolve) => client.onNotification(method, resolve));

const uri = pathToFileURL(`${folder}/main.sorv`).href;
const textDocument = { uri };
const ask = (method, params) =>
  client.sendRequest(`textDocument/${method}`, { textDocument, ...params });
const at = (line, character) => ({ line, character });

async function diagnosticsAfter(method, params) {
  const published = next('textDocument/publishDiagnostics');
  await client.sendNotification(`textDocument/${method}`, params);
  return (await published).diagnostics;
}

async function session() {
  await assert.rejects(ask('hover', { position: at(0, 0) }), { code: -32002 });
  const { capabilities } = await client.sendRequest('initialize', { capabilities: {} });
  assert.deepEqual(capabilities.completionProvider.triggerCharacters, [':']);
  await client.sendNotification('initialized', {});

  const head = 'use "lib.sorv" as lib\n"""Two\nlines."""\nport k = lib::two\n';
  const faults = await diagnosticsAfter('didOpen', {
    textDocument: { uri, text: `${head}s = ["😀", = ]\n` },
  });
  assert.deepEqual(faults.map((fault) => fault.range.start), [at(4, 11)]);

  const contentChanges = [{ text: `${head}u = for i in 0..4 { k * i }\n` }];
  assert.deepEqual(await diagnosticsAfter('didChange', { textDocument, contentChanges }), []);

  const position = at(4, 20);
  assert.match((await ask('hover', { position })).contents.value, /port k = lib::two[^]*lines\./);
  assert.deepEqual((await ask('definition', { position })).range.start, at(3, 5));
  const offers = await ask('completion', { position: at(3, 14) });
  assert.deepEqual(offers.map((offer) => offer.label), ['two']);
  assert.deepEqual((await ask('documentSymbol')).map((entry) => entry.name), ['lib', 'k', 'u']);

  const string = capabilities.semanticTokensProvider.legend.tokenTypes.indexOf('string');
  const { data } = await ask('semanticTokens/full');
  assert.deepEqual(data.slice(20, 30), [1, 0, 6, string, 0, 1, 0, 9, string, 0]);

  const [action] = await ask('codeAction', { range: { start: at(4, 0), end: at(4, 0) } });
  const logged = next('window/logMessage');
  await client.sendRequest('workspace/executeCommand', action.command);
  assert.match((await logged).message, /reads +k[^]*wasm +f32 f64/);

  await assert.rejects(client.sendRequest('no/such'), { code: -32601 });
  await assert.rejects(ask('hover', { position: 'here' }), { code: -32602 });
  await assert.rejects(ask('hover', { position: at(1e300, -1) }), { code: -32602 });
  assert.deepEqual(await diagnosticsAfter('didClose', { textDocument }), []);

  await client.sendRequest('shutdown');
  const exited = once(server, 'exit');
  await client.sendNotification('exit');
  assert.deepEqual(await exited, [0, null]);
  console.log('done');
}

client.listen();
session().finally(() => server.kill());
