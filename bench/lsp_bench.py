"""From a change of a document of 1,000 lines to its diagnostics, against an empty C++ program."""

import json
import statistics
import subprocess
import time

from timing import SORVEL, empty_program, process_times

server = subprocess.Popen([SORVEL, "lsp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)


def exchange(message):
    body = json.dumps(message).encode()
    started = time.perf_counter()
    server.stdin.write(b"Content-Length: %d\r\n\r\n%s" % (len(body), body))
    server.stdin.flush()
    length = int(server.stdout.readline().split()[1])
    server.stdout.readline()
    answer = json.loads(server.stdout.read(length))
    return answer, (time.perf_counter() - started) * 1000


def change(version):
    lines = [f"x0 = {version}.0"] + [f"x{i} = sin(x{i // 2}) * {i}.5 + 1" for i in range(1, 1000)]
    answer, taken = exchange({"method": "textDocument/didChange", "params": {
        "textDocument": {"uri": "file:///bench.sorv"},
        "contentChanges": [{"text": "\n".join(lines)}]}})
    assert answer["params"]["diagnostics"] == []
    return taken


exchange({"id": 0, "method": "initialize"})
ours = statistics.median(change(version) for version in range(100))
server.stdin.close()
with empty_program() as empty:
    [start] = process_times([empty])
print(f"diagnostics {ours:.2f} ms, empty C++ program {start:.2f} ms: {ours / start:.2f} times")
