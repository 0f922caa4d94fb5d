'use strict';
// The page around the program: its console, which is a small terminal with a
// terminal's line discipline; its canvas; the controls; and the state in
// document.body.dataset.state that tests and scripts wait on. The program
// (vaporillantrix.js, loaded next) reaches all of it through Module.page.

(() => {
  const body = document.body;
  const terminal = document.getElementById('terminal');
  const consoleView = document.getElementById('console');
  const keys = document.getElementById('keys');
  const stage = document.getElementById('stage');
  const canvas = document.getElementById('screen');
  const context = canvas.getContext('2d');
  const saveButton = document.getElementById('save');
  const about = document.getElementById('about');

  // ---- The state, with the time each was entered, for scripts to read.
  const log = [];

  // Enters a state, after showing all the program has written.
  function setState(state) {
    showOutput();
    if (body.dataset.state === state) return;
    body.dataset.state = state;
    log.push([state, performance.now()]);
    if (state === 'waiting') {
      document.getElementById('seed').textContent = String(picture.seed);
      document.getElementById('command').textContent = picture.command;
      about.hidden = false;
    }
    if (state === 'painting' || state === 'waiting') fitCanvas();
  }

  // ---- The screen: 80 columns of text, the cursor, and the few escape
  // sequences the program sends (cursor home, erase the screen or a line).
  const columns = 80;
  let lines = [[]];
  let row = 0;
  let col = 0;
  // The bytes of an escape sequence being received, or null.
  let escape = null;
  const decoder = new TextDecoder('utf-8');
  // The program's bytes not shown yet: shown together when it next waits.
  let unshown = [];
  let showScheduled = false;

  // Row r of the screen, made if the cursor has not been there yet.
  function lineAt(r) {
    while (lines.length <= r) lines.push([]);
    return lines[r];
  }

  // Carries out a whole "ESC [ params final" sequence.
  function control(sequence) {
    const final = sequence[sequence.length - 1];
    const params = sequence.slice(1, -1).split(';').map((p) => parseInt(p, 10) || 0);
    if (final === 'H' || final === 'f') {
      row = Math.max(params[0] || 1, 1) - 1;
      col = Math.max(params[1] || 1, 1) - 1;
    } else if (final === 'J') {
      if (params[0] === 2 || params[0] === 3) lines = [];
      else if (params[0] === 0) {
        lines.length = Math.min(lines.length, row + 1);
        lineAt(row).length = Math.min(lineAt(row).length, col);
      }
    } else if (final === 'K') {
      lineAt(row).length = Math.min(lineAt(row).length, col);
    }
  }

  // One character of the program's output, or of an echo.
  function put(ch) {
    if (escape !== null) {
      escape += ch;
      if (escape.length === 1 && ch !== '[') escape = null;
      else if (escape.length > 1 && ch >= '@' && ch <= '~') {
        control(escape);
        escape = null;
      }
      return;
    }
    if (ch === '\x1b') escape = '';
    else if (ch === '\n') {
      row += 1;
      col = 0;
    } else if (ch === '\r') col = 0;
    else if (ch === '\b') col = Math.max(col - 1, 0);
    else if (ch >= ' ' && ch !== '\x7f') {
      if (col >= columns) {
        row += 1;
        col = 0;
      }
      const text = lineAt(row);
      while (text.length < col) text.push(' ');
      text[col] = ch;
      col += 1;
    }
    lineAt(row);
  }

  // Decodes the bytes not shown yet and shows the screen, scrolled to its end.
  function showOutput() {
    showScheduled = false;
    if (unshown.length > 0) {
      const bytes = Uint8Array.from(unshown);
      unshown = [];
      for (const ch of decoder.decode(bytes, { stream: true })) put(ch);
    }
    const text = lines.map((l) => l.join('')).join('\n');
    if (consoleView.textContent !== text) {
      consoleView.textContent = text;
      terminal.scrollTop = terminal.scrollHeight;
    }
  }

  // A byte from the program's standard output.
  function output(byte) {
    unshown.push(byte);
    if (!showScheduled) {
      showScheduled = true;
      queueMicrotask(showOutput);
    }
  }

  // Takes back the last character typed on the line.
  function rubOut() {
    if (col === 0 && row > 0) {
      row -= 1;
      col = lineAt(row).length;
    }
    if (col > 0) {
      col -= 1;
      lineAt(row).splice(col, 1);
    }
    showOutput();
  }

  // Shows typed text where the cursor is, as a terminal's echo does.
  function echo(text) {
    for (const ch of text) put(ch);
    showOutput();
  }

  // ---- The line discipline. In line mode (while a number is read) typing
  // is echoed and collected, Backspace edits it, and Enter sends the line
  // with "\n". In raw mode (the menu, the picture) each key is sent at once
  // without echo: Enter as "\r", Backspace as DEL, cursor and function keys
  // as the escape sequences a terminal sends.
  // Set by the program through the terminal's modes.
  let raw = false;
  // The line being typed in line mode, not yet sent.
  let typedLine = [];
  const encoder = new TextEncoder();
  // Bytes sent to the program and not read yet, from `head` on.
  let pending = [];
  let head = 0;
  // Ends the program's wait for input, while it waits.
  let wake = null;

  // What the keys without characters send in raw mode, as a terminal does.
  const rawKeys = {
    Enter: '\r', Backspace: '\x7f', Tab: '\t', Escape: '\x1b',
    ArrowUp: '\x1b[A', ArrowDown: '\x1b[B', ArrowRight: '\x1b[C', ArrowLeft: '\x1b[D',
    Home: '\x1b[H', End: '\x1b[F', Insert: '\x1b[2~', Delete: '\x1b[3~',
    PageUp: '\x1b[5~', PageDown: '\x1b[6~',
    F1: '\x1bOP', F2: '\x1bOQ', F3: '\x1bOR', F4: '\x1bOS', F5: '\x1b[15~', F6: '\x1b[17~',
    F7: '\x1b[18~', F8: '\x1b[19~', F9: '\x1b[20~', F10: '\x1b[21~', F11: '\x1b[23~',
    F12: '\x1b[24~',
  };

  // Makes text readable by the program, and wakes it if it waits for it.
  function send(text) {
    for (const byte of encoder.encode(text)) pending.push(byte);
    if (wake) wake();
  }

  // Characters typed: sent at once in raw mode, else added to the line.
  function typeText(text) {
    if (raw) send(text);
    else {
      for (const ch of text) typedLine.push(ch);
      echo(text);
    }
  }

  // A key without a character of its own; false when it is none of ours.
  function pressKey(name) {
    if (raw) {
      if (!(name in rawKeys)) return false;
      send(rawKeys[name]);
    } else if (name === 'Enter') {
      echo('\n');
      send(typedLine.join('') + '\n');
      typedLine = [];
    } else if (name === 'Backspace') {
      if (typedLine.length > 0) {
        typedLine.pop();
        rubOut();
      }
    } else if (!(name in rawKeys)) return false;
    return true;
  }

  document.addEventListener('keydown', (event) => {
    if (event.ctrlKey || event.metaKey || event.altKey || event.isComposing) return;
    if (event.target instanceof HTMLButtonElement) return;
    if (event.key in rawKeys) {
      if (pressKey(event.key)) event.preventDefault();
      return;
    }
    // A character key in raw mode goes straight out, wherever the focus is.
    if (raw && [...event.key].length === 1) {
      send(event.key);
      event.preventDefault();
      return;
    }
    if (document.activeElement !== keys) keys.focus();
  });

  // Text, from a keyboard or a phone's: taken before it reaches the field.
  keys.addEventListener('beforeinput', (event) => {
    switch (event.inputType) {
      case 'insertText':
      case 'insertReplacementText':
      case 'insertFromPaste':
        if (event.data === null) return;
        typeText(event.data);
        break;
      case 'insertLineBreak':
      case 'insertParagraph':
        pressKey('Enter');
        break;
      case 'deleteContentBackward':
        pressKey('Backspace');
        break;
      default:
        return;
    }
    event.preventDefault();
  });

  // What got into the field all the same (a finished composition, say).
  keys.addEventListener('input', (event) => {
    if (event.isComposing || keys.value === '') return;
    typeText(keys.value);
    keys.value = '';
  });

  // ---- The canvas: exactly the program's pixels, shown at 4:3 as large as
  // fits, on black.
  // The picture on the canvas: how to make it again, and its pixels' store.
  const picture = { seed: 0, command: '', image: null, open: false };
  // Clicks and taps on the picture since the program last asked.
  let clicks = 0;

  // The largest 4:3 box that fits the stage.
  function fitCanvas() {
    const width = stage.clientWidth;
    const height = stage.clientHeight;
    if (width === 0 || height === 0) return;
    const w = Math.min(width, (height * 4) / 3);
    canvas.style.width = `${Math.floor(w)}px`;
    canvas.style.height = `${Math.floor((w * 3) / 4)}px`;
  }

  window.addEventListener('resize', fitCanvas);

  canvas.addEventListener('pointerdown', (event) => {
    event.preventDefault();
    if (picture.open) clicks += 1;
  });

  // The batch renderer's own file of the picture, made by the program
  // (Module._page_png leaves it in page.pngFile), or null before a picture.
  function renderersFile() {
    if (Module._page_png() === 0) return null;
    return new Blob([page.pngFile], { type: 'image/png' });
  }

  saveButton.addEventListener('click', () => {
    const blob = renderersFile();
    if (blob) {
      const link = document.createElement('a');
      link.href = URL.createObjectURL(blob);
      link.download = `vaporillantrix-${picture.seed}.png`;
      link.click();
      setTimeout(() => URL.revokeObjectURL(link.href), 1000);
    }
    keys.focus();
  });

  document.getElementById('fullscreen').addEventListener('click', () => {
    if (document.fullscreenElement) document.exitFullscreen();
    else document.documentElement.requestFullscreen().catch(() => {});
    keys.focus();
  });

  // A link's ?seed=S, 0 to 65535, or null.
  function linkSeed() {
    const text = new URLSearchParams(window.location.search).get('seed');
    if (text === null || !/^[0-9]{1,5}$/.test(text)) return null;
    const seed = Number(text);
    return seed <= 65535 ? seed : null;
  }

  // ---- What the program calls, and its standard streams.
  const page = {
    log,
    pngFile: null,
    inputReady: () => head < pending.length,
    // The program waits for input (or for time): the page says for what.
    wait(timeoutMs, wakeOnInput) {
      setState(picture.open ? 'waiting' : raw ? 'menu' : 'prompts');
      return new Promise((resolve) => {
        let timer = null;
        const done = () => {
          if (timer !== null) clearTimeout(timer);
          if (wake === done) wake = null;
          resolve();
        };
        if (wakeOnInput) wake = done;
        if (timeoutMs >= 0) timer = setTimeout(done, timeoutMs);
      });
    },
    // As a terminal does, raw mode hands over what was typed of a line.
    keysRaw(on) {
      raw = on;
      if (raw && typedLine.length > 0) {
        send(typedLine.join(''));
        typedLine = [];
      }
    },
    seconds() {
      const seed = linkSeed();
      return seed === null ? Math.floor(Date.now() / 1000) : seed;
    },
    canvasOpen(width, height, seed, command) {
      canvas.width = width;
      canvas.height = height;
      picture.image = context.createImageData(width, height);
      picture.seed = seed;
      picture.command = command;
      picture.open = true;
      clicks = 0;
      saveButton.disabled = false;
      setState('painting');
    },
    canvasShow(rgba) {
      picture.image.data.set(rgba);
      context.putImageData(picture.image, 0, 0);
    },
    canvasClicks() {
      const n = clicks;
      clicks = 0;
      return n;
    },
    canvasClose() {
      picture.open = false;
      setState('credits');
    },
  };

  // The standard error line being written, for the browser's console.
  let errorLine = [];
  window.Module = {
    page,
    stdin() {
      if (head >= pending.length) return undefined;
      const byte = pending[head++];
      if (head === pending.length) {
        pending = [];
        head = 0;
      }
      return byte;
    },
    stdout: output,
    stderr(byte) {
      if (byte !== 10) errorLine.push(byte);
      else {
        console.warn(new TextDecoder().decode(Uint8Array.from(errorLine)));
        errorLine = [];
      }
    },
    onAbort(what) {
      echo(`\nThe program stopped: ${what}\n`);
    },
  };

  keys.focus();
})();
