// Creates a shader module from each file named on the command line, and prints one line for each:
// the errors and warnings that it drew, or nothing.
import { readFileSync } from 'node:fs';
import { create } from 'webgpu';

const gpu = create(['backend=null']);
// The extensions that our shaders enable.
const device = await (await gpu.requestAdapter()).requestDevice({ requiredFeatures: ['primitive-index'] });

for (const path of process.argv.slice(2)) {
  const code = readFileSync(path, 'utf8');
  device.pushErrorScope('validation');
  const { messages } = await device.createShaderModule({ code }).getCompilationInfo();
  const error = await device.popErrorScope();
  const lines = code.split('\n');
  const found = [...messages].map((m) => `${m.type} at \`${lines[m.lineNum - 1]?.trim()}\`: ${m.message}`);
  if (error && found.length === 0) found.push(error.message);
  process.stdout.write(found.join('; ').replaceAll('\n', ' ') + '\n');
}
process.stdout.write('', () => process.exit(0));
