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
  const view = document.getElementById('view');
  const viewContext = view.getContext('2d');
  const saveButton = document.getElementById('save');
  const about = document.getElementById('about');
  const news = document.getElementById('news');

  // ---- The state, with the time each was entered, for scripts to read.
  const log = [];

  // Enters a state, after showing all the program has written.
  function setState(state) {
    showOutput();
    if (body.dataset.state === state) return;
    if (body.dataset.state === 'error') return;
    body.dataset.state = state;
    log.push([state, performance.now()]);
    if (state === 'painting') announce(continueText);
    if (state === 'waiting') {
      document.getElementById('seed').textContent = String(picture.seed);
      showCommand(picture.command);
      about.hidden = false;
      saveButton.disabled = false;
      nameCanvas(`${picture.width}x${picture.height}, seed ${picture.seed}`);
      shareSeed(picture.seed);
    }
    if (state === 'painting' || state === 'waiting') fitCanvas();
  }

  // ---- For assistive technology: what the program writes is announced once,
  // as it comes, rather than the whole screen again at every keystroke.
  const continueText = 'A key or a tap continues.';
  // The last few announcements are kept, the older ones dropped.
  const newsKept = 8;

  function announce(text) {
    const said = text.replace(/[ \t]+$/gm, '').replace(/^\n+|\n+$/g, '');
    if (said === '') return;
    const item = document.createElement('p');
    item.textContent = said;
    news.append(item);
    while (news.childElementCount > newsKept) news.firstElementChild.remove();
  }

  // The field that takes the keys is named by what they answer.
  function labelKeys(state) {
    let label = continueText;
    if (state === 'menu') label = lines.map((l) => l.join('').trim()).find((l) => l !== '') || 'Menu';
    else if (state === 'prompts') label = lastWritten || 'Prompt';
    keys.setAttribute('aria-label', label);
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

  // The last line the program wrote, for the prompt's name.
  let lastWritten = '';

  // Row r of the screen, made if the cursor has not been there yet.
  function lineAt(r) {
    while (lines.length <= r) lines.push([]);
    return lines[r];
  }

  // One character cell at the cursor. The cursor stays past the last column
  // until the next cell, which goes to the start of the next row.
  function putCell(ch) {
    if (col >= columns) {
      row += 1;
      col = 0;
      lineAt(row).wrapped = true;
    }
    const text = lineAt(row);
    while (text.length < col) text.push(' ');
    text[col] = ch;
    col += 1;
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
    else if (ch === '\t') {
      // To the next tab stop, every 8 columns, as a terminal shows a tab.
      if (col >= columns) putCell(' ');
      const stop = Math.min(col - (col % 8) + 8, columns);
      while (col < stop) putCell(' ');
    } else if (ch >= ' ' && ch !== '\x7f') putCell(ch);
    lineAt(row);
  }

  // Decodes the bytes not shown yet and shows the screen, scrolled to its end.
  function showOutput() {
    showScheduled = false;
    if (unshown.length > 0) {
      const bytes = Uint8Array.from(unshown);
      unshown = [];
      // What the program wrote, without its escape sequences: announced.
      let fresh = '';
      for (const ch of decoder.decode(bytes, { stream: true })) {
        if (escape === null && ch !== '\x1b' && (ch === '\n' || ch >= ' ')) fresh += ch;
        put(ch);
      }
      const written = fresh.split('\n').map((l) => l.trim()).filter((l) => l !== '');
      if (written.length > 0) lastWritten = written[written.length - 1];
      announce(fresh);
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

  // Takes back the last `cells` character cells typed on the line. A row
  // that the line wrapped onto goes again once it is empty, and the cursor
  // stands past the end of the row above, as it did before the row came.
  function rubOut(cells) {
    for (let k = 0; k < cells; ++k) {
      if (col === 0 && row > 0 && lineAt(row).wrapped) {
        if (row === lines.length - 1 && lines[row].length === 0) lines.pop();
        row -= 1;
        col = lineAt(row).length;
      }
      if (col > 0) {
        col -= 1;
        lineAt(row).splice(col, 1);
      }
    }
    if (col === 0 && row > 0 && row === lines.length - 1 && lines[row].length === 0 && lines[row].wrapped) {
      lines.pop();
      row -= 1;
      col = lineAt(row).length;
    }
    showOutput();
  }

  // Shows a typed character where the cursor is, as a terminal's echo does;
  // returns how many cells it took.
  function echo(ch) {
    const before = row * columns + col;
    put(ch);
    showOutput();
    return row * columns + col - before;
  }

  // ---- The line discipline. In line mode (while a number is read) typing
  // is echoed and collected, Backspace edits it, and Enter sends the line
  // with "\n". In raw mode (the menu, the picture) each key is sent at once
  // without echo: Enter as "\r", Backspace as DEL, cursor and function keys
  // as the escape sequences a terminal sends.
  // Set by the program through the terminal's modes.
  let raw = false;
  // The line being typed in line mode, not yet sent: its characters, each
  // with the cells its echo took.
  let typedLine = [];
  // Set once the program has ended (or cannot run): nothing is taken or
  // echoed any more.
  let finished = false;
  const encoder = new TextEncoder();
  // Bytes sent to the program and not read yet, from `head` on.
  let pending = [];
  let head = 0;
  // Ends the program's wait for input, while it waits.
  let wake = null;

  // What the keys without characters send in raw mode, as a terminal does.
  // Tab is not among them: in the page it moves between the console and the
  // controls, as in any page.
  const rawKeys = {
    Enter: '\r', Backspace: '\x7f', Escape: '\x1b',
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

  // Text typed, pasted or given by an input method, as a terminal takes it:
  // each line end ("\r\n", "\r" or "\n") ends a line as Enter does; the rest
  // is sent at once in raw mode, else echoed and added to the line (a tab
  // too, which the program reads as a space; other control characters are
  // dropped).
  function typeText(text) {
    if (finished) return;
    text.split(/\r\n|\r|\n/).forEach((part, k) => {
      if (k > 0) pressKey('Enter');
      if (part === '') return;
      if (raw) send(part);
      else {
        for (const ch of part) {
          if (ch !== '\t' && (ch < ' ' || ch === '\x7f')) continue;
          typedLine.push({ ch, cells: echo(ch) });
        }
      }
    });
  }

  // A key without a character of its own; false when it is none of ours.
  function pressKey(name) {
    if (finished) return name in rawKeys;
    if (raw) {
      if (!(name in rawKeys)) return false;
      send(rawKeys[name]);
    } else if (name === 'Enter') {
      echo('\n');
      send(typedLine.map((t) => t.ch).join('') + '\n');
      typedLine = [];
    } else if (name === 'Backspace') {
      if (typedLine.length > 0) rubOut(typedLine.pop().cells);
    } else if (!(name in rawKeys)) return false;
    return true;
  }

  // The console takes the keys again, wherever the focus was.
  function focusConsole() {
    if (document.activeElement !== keys) keys.focus({ preventScroll: true });
  }

  document.addEventListener('keydown', (event) => {
    if (event.ctrlKey || event.metaKey || event.altKey || event.isComposing) return;
    // Tab and Shift+Tab move the focus; Enter and Space work the control
    // that has it. Every other key is the program's, wherever the focus is.
    if (event.key === 'Tab') return;
    if (event.target instanceof HTMLButtonElement && (event.key === 'Enter' || event.key === ' ')) return;
    if (event.key in rawKeys) {
      if (pressKey(event.key)) {
        event.preventDefault();
        focusConsole();
      }
      return;
    }
    // Shift and the other keys of no character of their own are nobody's.
    if ([...event.key].length !== 1) return;
    // A character key in raw mode goes straight out; in line mode the field
    // takes it.
    if (raw) {
      if (!finished) send(event.key);
      event.preventDefault();
    }
    focusConsole();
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

  // Text that an input method composed, once it is done.
  keys.addEventListener('compositionend', () => {
    if (keys.value === '') return;
    typeText(keys.value);
    keys.value = '';
  });

  // ---- The canvas: exactly the program's pixels, shown at 4:3 on black as
  // the window shows them: the largest whole multiple of the 4:3 size that
  // fits, every row and column equally thick; only where not even one fits,
  // the largest 4:3 size, smoothly scaled.
  // The picture on the canvas: its size and how to make it again.
  const picture = { seed: 0, width: 0, height: 0, command: '', open: false };
  // Clicks and taps on the picture since the program last asked.
  let clicks = 0;
  // Whether the view canvas shows the picture: where rows or columns need a
  // scale that is no whole number (the tall pixels of 320x200 and 640x400),
  // the picture is first taken to whole multiples by repeating pixels, there,
  // and that is then smoothly scaled, so that each row comes out alike.
  let viewShown = false;

  function fitCanvas() {
    if (!picture.width) return;
    // In device pixels, where whole multiples are sharp.
    const ratio = window.devicePixelRatio || 1;
    const roomW = Math.floor(stage.clientWidth * ratio);
    const roomH = Math.floor(stage.clientHeight * ratio);
    if (roomW === 0 || roomH === 0) return;
    const shownW = picture.width;
    const shownH = (picture.width * 3) / 4;
    const k = Math.floor(Math.min(roomW / shownW, roomH / shownH));
    let w = k * shownW;
    let h = k * shownH;
    if (k < 1) {
      w = Math.min(roomW, Math.floor((roomH * 4) / 3));
      h = Math.floor((w * 3) / 4);
    }
    const kx = Math.max(1, Math.ceil(w / picture.width));
    const ky = Math.max(1, Math.ceil(h / picture.height));
    const whole = w === kx * picture.width && h === ky * picture.height;
    viewShown = !whole && (kx > 1 || ky > 1);
    if (viewShown && (view.width !== kx * picture.width || view.height !== ky * picture.height)) {
      view.width = kx * picture.width;
      view.height = ky * picture.height;
    }
    const shown = viewShown ? view : canvas;
    shown.style.width = `${w / ratio}px`;
    shown.style.height = `${h / ratio}px`;
    shown.style.imageRendering = whole ? 'pixelated' : 'auto';
    canvas.hidden = viewShown;
    view.hidden = !viewShown;
    drawView();
  }

  function drawView() {
    if (!viewShown) return;
    viewContext.imageSmoothingEnabled = false;
    viewContext.drawImage(canvas, 0, 0, view.width, view.height);
  }

  // The picture's accessible name, with what is known of it.
  function nameCanvas(what) {
    const name = `A cloudy sky in 256 colours, ${what}`;
    canvas.setAttribute('aria-label', name);
    view.setAttribute('aria-label', name);
  }

  window.addEventListener('resize', fitCanvas);

  // The command, broken only between its options.
  function showCommand(command) {
    const place = document.getElementById('command');
    place.replaceChildren();
    command.split(/ (?=--)/).forEach((part, k) => {
      if (k > 0) place.append(' ');
      const option = document.createElement('span');
      option.className = 'option';
      option.textContent = part;
      place.append(option);
    });
  }

  // The address names the painted picture's seed, so that it can be shared
  // as it stands.
  function shareSeed(seed) {
    const address = new URL(window.location.href);
    address.searchParams.set('seed', String(seed));
    window.history.replaceState(window.history.state, '', address);
  }

  stage.addEventListener('pointerdown', (event) => {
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
    focusConsole();
  });

  document.getElementById('fullscreen').addEventListener('click', () => {
    if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
    else document.documentElement.requestFullscreen().catch(() => {});
    focusConsole();
  });

  // A link's ?seed=S, 0 to 65535, or null; one that is no such number is
  // said in the console, and the clock is used.
  function linkSeed() {
    const text = new URLSearchParams(window.location.search).get('seed');
    if (text === null) return null;
    if (/^[0-9]{1,5}$/.test(text) && Number(text) <= 65535) return Number(text);
    const notice = document.getElementById('notice');
    notice.textContent = `The address's seed "${text}" is not a whole number from 0 to 65535: ` +
      'the clock chose the picture instead.';
    notice.hidden = false;
    announce(notice.textContent);
    return null;
  }

  // ---- What the program calls, and its standard streams.
  const page = {
    log,
    pngFile: null,
    inputReady: () => head < pending.length,
    // The program waits for input (or for time): the page says for what.
    wait(timeoutMs, wakeOnInput) {
      const state = picture.open ? 'waiting' : raw ? 'menu' : 'prompts';
      setState(state);
      labelKeys(state);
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
        send(typedLine.map((t) => t.ch).join(''));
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
      picture.seed = seed;
      picture.width = width;
      picture.height = height;
      picture.command = command;
      picture.open = true;
      clicks = 0;
      // Saved only once painted.
      saveButton.disabled = true;
      nameCanvas(`${width}x${height}, seed ${seed}, being painted`);
      labelKeys('painting');
      setState('painting');
    },
    // The program's own memory, drawn from where it is, without a copy.
    canvasShow(rgba, width, height) {
      const pixels = new Uint8ClampedArray(rgba.buffer, rgba.byteOffset, rgba.length);
      context.putImageData(new ImageData(pixels, width, height), 0, 0);
      drawView();
    },
    canvasClicks() {
      const n = clicks;
      clicks = 0;
      return n;
    },
    canvasClose() {
      picture.open = false;
      // The program only shows its credits and ends from here on.
      finished = true;
      setState('credits');
    },
    // For the page's test: a key at an exact look at the keyboard while the
    // passes run, so that it ends them at a chosen point on any machine.
    keyAtLook(looks, key) {
      Module._page_key_at_look(looks, key.charCodeAt(0));
    },
  };

  // ---- Loading the program, with its progress where its size is known, and
  // a plain message where it cannot be loaded or run.
  const progress = document.getElementById('progress');
  const loaded = document.getElementById('loaded');

  function showProgress(bytes, total) {
    const kB = (n) => `${Math.round(n / 1024)} kB`;
    if (total > 0 && bytes <= total) {
      progress.max = total;
      progress.value = bytes;
      loaded.textContent = `${kB(bytes)} of ${kB(total)}`;
    } else loaded.textContent = kB(bytes);
  }

  function fail(message, detail) {
    if (detail) console.warn(detail);
    if (body.dataset.state === 'error') return;
    finished = true;
    const failure = document.getElementById('failure');
    failure.textContent = message;
    failure.hidden = false;
    setState('error');
  }

  // The program's code, compiled while it comes, and counted on a copy of the
  // stream: compiled from the response itself, it is kept in the browser's
  // cache already compiled, for the next visit.
  async function loadProgram(imports) {
    const response = await fetch('vaporillantrix.wasm', { credentials: 'same-origin' });
    if (!response.ok) throw new Error(`vaporillantrix.wasm: ${response.status} ${response.statusText}`);
    // A compressed transfer's length is not the size that is counted.
    const total = response.headers.has('Content-Encoding') ? 0 : Number(response.headers.get('Content-Length')) || 0;
    if (typeof WebAssembly.instantiateStreaming !== 'function')
      return WebAssembly.instantiate(await response.arrayBuffer(), imports);
    const counted = response.clone();
    if (counted.body) {
      const reader = counted.body.getReader();
      let bytes = 0;
      const count = ({ done, value }) => {
        if (done) return undefined;
        bytes += value.byteLength;
        showProgress(bytes, total);
        return reader.read().then(count);
      };
      reader.read().then(count).catch(() => {});
    }
    return WebAssembly.instantiateStreaming(response, imports);
  }

  const couldNotLoad = 'The program could not be loaded. Reloading the page may help.';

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
    instantiateWasm(imports, receive) {
      loadProgram(imports).then(
        ({ instance, module }) => receive(instance, module),
        (error) => fail(couldNotLoad, `vaporillantrix: ${error}`));
      return {};
    },
    onAbort(what) {
      fail('The program stopped because of an error. Reloading the page starts it again.', `vaporillantrix: ${what}`);
    },
    onExit() {
      finished = true;
    },
  };

  const program = document.createElement('script');
  program.src = 'vaporillantrix.js';
  program.onerror = () => fail(couldNotLoad, 'vaporillantrix: vaporillantrix.js could not be loaded');
  document.body.append(program);

  keys.focus();
})();
