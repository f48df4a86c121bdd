// node textmate_scopes.js GRAMMAR DOCUMENT
// Prints the innermost scope at the first occurrence of each word in $PROBES.
const fs = require("fs");
const oniguruma = require("vscode-oniguruma");
const textmate = require("vscode-textmate");

async function main(grammarPath, documentPath) {
  await oniguruma.loadWASM(fs.readFileSync(require.resolve("vscode-oniguruma/release/onig.wasm")));
  const raw = textmate.parseRawGrammar(fs.readFileSync(grammarPath, "utf8"), grammarPath);
  const registry = new textmate.Registry({ onigLib: oniguruma, loadGrammar: async () => raw });
  const grammar = await registry.loadGrammar(raw.scopeName);

  const text = fs.readFileSync(documentPath, "utf8");
  const scopes = [];
  let state = textmate.INITIAL;
  for (const line of text.split("\n")) {
    const { tokens, ruleStack } = grammar.tokenizeLine(line, state);
    for (let column = 0; column <= line.length; column++) {
      scopes.push(tokens.findLast((token) => token.startIndex <= column).scopes.at(-1));
    }
    state = ruleStack;
  }
  console.log(...process.env.PROBES.split(" ").map((probe) => scopes[text.indexOf(probe)]));
}

main(...process.argv.slice(2));
