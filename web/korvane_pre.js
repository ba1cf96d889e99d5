// The page's side of the web engine, linked at the top of korvane.js (the
// engine's C++ calls into it through the Module.korvane* functions). It
//  - sends the engine's standard output to console.log and its standard error
//    (the log's error lines) to console.error;
//  - turns the page address's ?set=NAME:VALUE into the command line
//    "mygame --set NAME VALUE" (a page has no other switches), and its
//    ?renderer=NAME into SDL's choice of renderer;
//  - mounts the write directory's root from the browser's IndexedDB before the
//    engine starts (XDG_DATA_HOME points there, so a production build's
//    preference directory lies inside it) and stores it after every change
//    the engine reports, one store at a time;
//  - resumes the page's audio on the player's first click, touch or key press
//    (browsers allow sound only after one) and tells the engine, which shows
//    "Click to start" until then;
//  - keeps keys from scrolling the page and gives the canvas the keyboard when
//    it is clicked;
//  - says in the page when the game ended or the engine stopped.
// index.html sets Module.korvaneGameId (the game's id, which names its store)
// and Module.canvas before this runs.

(function () {
  'use strict';

  const page = typeof document !== 'undefined' ? document : null;

  Module.print = Module.print || ((text) => console.log(text));
  // The last lines of standard error, for the page's notice when the engine
  // cannot start (the fatal message is among them).
  const lastErrors = [];
  const printErr = Module.printErr || ((text) => console.error(text));
  Module.printErr = (text) => {
    if (text.trim() !== '') {
      lastErrors.push(text);
      if (lastErrors.length > 2) {
        lastErrors.shift();
      }
    }
    printErr(text);
  };

  function notice(text) {
    if (Module.korvaneNotice) {
      Module.korvaneNotice(text);
    }
  }

  // --- The command line ---

  const query = new URLSearchParams(typeof location !== 'undefined' ? location.search : '');
  const commandLine = [];
  for (const setting of query.getAll('set')) {
    const colon = setting.indexOf(':');
    if (colon > 0) {
      commandLine.push('--set', setting.slice(0, colon), setting.slice(colon + 1));
    } else {
      console.error('korvane: ?set=' + setting + ' is not NAME:VALUE; ignored');
    }
  }
  // ?renderer=software (or opengles2) picks SDL's renderer: tests compare the
  // page's pixels with the native software renderer's.
  const renderer = query.get('renderer');
  if (commandLine.length > 0) {
    // Switches need the game directory before them.
    Module.arguments = ['mygame'].concat(commandLine);
  }

  // --- Sound starts with the player's first gesture ---

  const audioContexts = [];
  for (const name of ['AudioContext', 'webkitAudioContext']) {
    const Original = typeof window !== 'undefined' ? window[name] : undefined;
    if (!Original) {
      continue;
    }
    const Tracked = function (...args) {
      const context = new Original(...args);
      audioContexts.push(context);
      if (Module.korvaneStarted && context.state !== 'running') {
        context.resume();
      }
      return context;
    };
    Tracked.prototype = Original.prototype;
    window[name] = Tracked;
  }

  Module.korvaneStarted = false;
  Module.korvaneAudioStates = () => audioContexts.map((context) => context.state);

  function start() {
    Module.korvaneStarted = true;
    for (const context of audioContexts) {
      if (context.state !== 'running') {
        context.resume();
      }
    }
  }

  // Keys the browser would scroll or navigate with; the game gets them instead.
  const pageKeys = new Set([' ', 'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'PageUp', 'PageDown',
                            'Home', 'End', 'Tab', 'Backspace', "'", '/']);
  if (page) {
    for (const type of ['pointerdown', 'mousedown', 'touchstart', 'keydown']) {
      page.addEventListener(type, start, { capture: true, passive: true });
    }
    page.addEventListener('keydown', (event) => {
      if (pageKeys.has(event.key) && !event.ctrlKey && !event.metaKey && !event.altKey) {
        event.preventDefault();
      }
    }, { capture: true });
    page.addEventListener('pointerdown', () => {
      if (Module.canvas && page.activeElement !== Module.canvas) {
        Module.canvas.focus();
      }
    }, { capture: true });
  }

  // --- The write directory, kept in IndexedDB ---

  const saveRoot = '/korvane-saves/' + String(Module.korvaneGameId || 'game').replace(/[^A-Za-z0-9_.-]/g, '_');
  const persist = { running: false, pending: false, stored: 0, failed: 0, lastError: '' };
  Module.korvaneSaveRoot = saveRoot;
  Module.korvaneSaveState = () => ({ running: persist.running, pending: persist.pending,
                                     stored: persist.stored, failed: persist.failed,
                                     lastError: persist.lastError });

  function store() {
    persist.pending = false;
    persist.running = true;
    // One IndexedDB transaction holds every change: a page closed meanwhile
    // keeps the store as it was before, or as it is now, never half of it.
    FS.syncfs(false, (error) => {
      persist.running = false;
      if (error) {
        persist.failed += 1;
        persist.lastError = String(error);
        console.error('korvane: storing the saved files in the browser failed: ' + error);
      } else {
        persist.stored += 1;
      }
      if (persist.pending) {
        store();
      }
    });
  }

  // Called by the engine after each change in the write directory; the store
  // runs once the current frame is over, and again if more changed meanwhile.
  Module.korvanePersist = () => {
    if (persist.pending) {
      return;
    }
    persist.pending = true;
    if (!persist.running) {
      setTimeout(() => {
        if (persist.pending && !persist.running) {
          store();
        }
      }, 0);
    }
  };

  Module.preRun = [].concat(Module.preRun || []);
  Module.preRun.push(() => {
    let path = '';
    for (const level of saveRoot.split('/').slice(1)) {
      path += '/' + level;
      try {
        FS.mkdir(path);
      } catch (e) {
        // there already
      }
    }
    FS.mount(IDBFS, {}, saveRoot);
    ENV.XDG_DATA_HOME = saveRoot;
    if (renderer) {
      ENV.SDL_RENDER_DRIVER = renderer;
    }
    addRunDependency('korvane-saves');
    FS.syncfs(true, (error) => {
      if (error) {
        console.error('korvane: the saved files in the browser could not be read: ' + error);
      }
      removeRunDependency('korvane-saves');
    });
  });

  if (page && typeof window !== 'undefined') {
    window.addEventListener('pagehide', () => Module.korvanePersist());
  }

  // --- Files out of the page ---

  // Offers a file of the game's file system (a replay, a screenshot) as a
  // download: korvane.download('replay.txt') from the browser's console, or
  // a link the page shows.
  Module.korvaneDownload = (path) => {
    const candidates = path.startsWith('/') ? [path] : [];
    const writeDir = Module.korvaneWriteDirPath || '';
    if (writeDir) {
      candidates.push(writeDir.replace(/\/$/, '') + '/' + path);
    }
    candidates.push('/mygame/' + path);
    for (const candidate of candidates) {
      try {
        const bytes = FS.readFile(candidate);
        const link = page.createElement('a');
        link.href = URL.createObjectURL(new Blob([bytes]));
        link.download = path.split('/').pop();
        page.body.appendChild(link);
        link.click();
        link.remove();
        return candidate;
      } catch (e) {
        // not there: the next one
      }
    }
    console.error('korvane: no file ' + path + ' to download');
    return '';
  };

  // --- The end ---

  Module.korvaneEnded = (status) => {
    notice(status === 0 ? 'The game has ended.' : 'The game has ended (status ' + status + ').');
  };
  const quit = Module.quit;
  Module.quit = (status, toThrow) => {
    // exit() after a fatal start-up error: its text went to the console.
    notice('The game could not start (status ' + status + '): ' + lastErrors.join(' '));
    if (quit) {
      quit(status, toThrow);
    }
    throw toThrow;
  };
  Module.onAbort = (what) => {
    notice('The engine stopped: ' + what);
  };
})();
