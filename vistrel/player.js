// Plays a figure record: its shapes on a canvas, and its texts as real text in a layer above it.

const css = ([red, green, blue, alpha]) =>
  alpha === undefined ? `rgb(${red} ${green} ${blue})` : `rgb(${red} ${green} ${blue} / ${alpha / 255})`;

// A number that is not finite is recorded as null.
const holdsNull = (op) => op.some((part) => part === null || (Array.isArray(part) && part.includes(null)));

function trace(context, path) {
  context.beginPath();
  for (let i = 0; i < path.length; ) {
    switch (path[i++]) {
      case "M":
        context.moveTo(path[i++], path[i++]);
        break;
      case "L":
        context.lineTo(path[i++], path[i++]);
        break;
      case "C":
        context.bezierCurveTo(path[i++], path[i++], path[i++], path[i++], path[i++], path[i++]);
        break;
      case "Z":
        context.closePath();
        break;
    }
  }
}

function paint(context, op) {
  // Even a clip that is skipped saves, or its unclip would end the clip around it.
  if (op[0] === "clip") context.save();
  if (holdsNull(op)) return;

  switch (op[0]) {
    case "fill": {
      const [, color, path] = op;
      context.fillStyle = css(color);
      trace(context, path);
      context.fill("nonzero");
      break;
    }
    case "stroke": {
      const [, color, width, cap, path] = op;
      // A canvas ignores a width of 0, and would draw with the one before.
      if (width <= 0) break;
      context.strokeStyle = css(color);
      context.lineWidth = width;
      context.lineCap = cap;
      trace(context, path);
      context.stroke();
      break;
    }
    case "clip":
      trace(context, op[1]);
      context.clip("nonzero");
      break;
    case "unclip":
      context.restore();
      break;
  }
}

function place(layer, figure, [, face, size, color, x, y, ax, ay, width, string]) {
  if ([x, y, ax, ay].includes(null)) return;
  const [left, top] = figure.origin ?? [0, 0];
  const span = document.createElement("span");
  span.textContent = string;
  Object.assign(span.style, {
    position: "absolute",
    left: `${(x - left) / figure.scale}px`,
    top: `${(y - top) / figure.scale}px`,
    transform: `translate(${-ax * 100}%, ${-ay * 100}%)`,
    font: `${size}px ${face === "mono" ? figure.fonts.mono : figure.fonts.sans}`,
    lineHeight: "1.35",
    color: css(color),
    pointerEvents: "auto",
    ...(width === null
      ? { whiteSpace: "pre" }
      : { whiteSpace: "pre-wrap", overflowWrap: "break-word", width: `${width / figure.scale}px` }),
  });
  layer.append(span);
}

function child(host, tag, className) {
  const found = host.querySelector(`:scope > ${tag}${className ? `.${className}` : ""}`);
  if (found) return found;
  const made = host.appendChild(document.createElement(tag));
  if (className) made.className = className;
  return made;
}

// The canvas stretches with its host by itself; the texts are scaled to follow it.
function fit(host, layer) {
  const factor = host.clientWidth / parseFloat(layer.style.width);
  layer.style.transform = factor === 1 ? "" : `scale(${factor})`;
}

export function draw(host, figure) {
  if (figure.schema !== "vistrel-figure" || figure.version !== 2) {
    throw new Error(`not a figure this player reads: ${figure.schema} ${figure.version}`);
  }
  const [width, height] = figure.size;
  const [left, top] = figure.origin ?? [0, 0];

  const canvas = child(host, "canvas");
  const layer = child(host, "div", "figure-text");
  Object.assign(host.style, { position: "relative", overflow: "hidden" });
  Object.assign(canvas.style, { display: "block", width: "100%", height: figure.origin ? "100%" : "auto" });
  Object.assign(layer.style, {
    position: "absolute",
    left: "0",
    top: "0",
    width: `${width / figure.scale}px`,
    height: `${height / figure.scale}px`,
    transformOrigin: "0 0",
    pointerEvents: "none",
    overflow: "hidden",
  });
  layer.replaceChildren();

  // Setting its size also clears a canvas, and resets its transform and clips.
  Object.assign(canvas, { width, height });
  const context = canvas.getContext("2d");
  if (figure.background) {
    context.fillStyle = css(figure.background);
    context.fillRect(0, 0, width, height);
  }
  context.translate(-left, -top);
  Object.assign(context, { lineJoin: "round", miterLimit: 4 });

  for (const op of figure.ops) {
    if (op[0] === "text") place(layer, figure, op);
    else paint(context, op);
  }

  fit(host, layer);
  if (typeof ResizeObserver !== "undefined" && !host.figureObserver) {
    host.figureObserver = new ResizeObserver(() => fit(host, layer));
    host.figureObserver.observe(host);
  }
}
