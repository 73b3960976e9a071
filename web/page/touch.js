// SPDX-License-Identifier: GPL-2.0-or-later
// The keys on a touch screen: those of the screen in front, or a replay's
// (on a desktop too: a replay watched has its keys under the picture, for
// the mouse, in place of the page's buttons).
Page.touchKeys = (function () {
  'use strict';
  const touchKeys = document.getElementById('touch');
  const shown = Page.touch || Page.watching;
  touchKeys.hidden = !shown;

  // For each of the game's screens, by the host's names of them
  // (host_web.cpp): a label, the key's character and scan code, whether it
  // repeats while held, as a held key does, and whether it is wide.
  const kScreenKeys = {
    title: [['Дальше', 32, 57, false, true]],
    menu: [['F1 На скорость', 0, 59, false, true], ['F2 На счёт', 0, 60, false, true],
           ['↑', 0, 72, true], ['↓', 0, 80, true], ['←', 0, 75, true], ['→', 0, 77, true],
           ['F3 Правила', 0, 61], ['F9 Звук', 0, 67], ['Esc Начальник', 27, 1, false, true]],
    instructions: [['Назад', 32, 57, false, true]],
    round: [['←', 0, 71, true], ['Повернуть', 0, 72, true], ['→', 0, 73, true],
            ['Отразить', 0, 59], ['Сбросить', 32, 57, false, true], ['Обмен', 0, 60],
            ['Подсказка', 0, 68], ['Esc', 27, 1]],
    name: [['Готово', 13, 28, false, true]],
    boss: [['Enter Назад', 13, 28, false, true], ['Esc Выход', 27, 1, false, true]],
  };
  // While a replay is watched the keys steer it, whatever screen it shows.
  // Three a row (floksi.css): slower, pause, faster over back, end, on.
  const kWatchKeys = [['− Медленнее', 45, 74], ['Пауза', 32, 57], ['+ Быстрее', 43, 78],
                      ['← 10 с', 0, 75], ['Esc Конец', 27, 1], ['10 с →', 0, 77]];

  // Where the replay is and how fast it plays, beside its keys: "1:05 ×2".
  const moment = document.createElement('span');
  moment.id = 'moment';
  const kSpeeds = { 1: '¼', 2: '½' };
  function watched(seconds, quarters, paused) {
    const at = `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
    moment.textContent = `${at} ${paused ? 'пауза' : '×' + (kSpeeds[quarters] || quarters / 4)}`;
  }

  // A held key presses again at the host's pace, as a held pad cross does
  // (once after the delay, then at each step); until the host has told it,
  // it does not repeat.
  let pace = null;
  let repeatTimer = null;
  function stopRepeat() {
    clearTimeout(repeatTimer);
    clearInterval(repeatTimer);
    repeatTimer = null;
  }
  function press(character, scan, repeats) {
    stopRepeat();
    Page.touchKey(character, scan);
    if (!repeats || !pace) return;
    const { delayMs, everyMs } = pace;
    repeatTimer = setTimeout(() => {
      Page.touchKey(character, scan);
      repeatTimer = setInterval(() => Page.touchKey(character, scan), everyMs);
    }, delayMs);
  }

  // The name's keys come as a round ends, often under a finger that is still
  // dropping pieces: they take no press that began before they appeared or
  // within a second of it, and act on a whole tap on the key itself (a press
  // that began elsewhere is no tap of theirs). Until then they are dimmed.
  const kSettleMs = 1000;
  // "Готово" with no letter typed asks once, on the key itself, before it
  // saves a record with no name; only a tap a second or more after asking
  // saves it, so that no tap of a quick pair does.
  const kNoName = 'Без имени? Ещё раз — сохранить';
  let asked = null;  // the key that asked, its label, and when
  function settle(b) {
    b.classList.add('settling');
    setTimeout(() => b.classList.remove('settling'), kSettleMs);
  }
  function confirmName(b, pressedAt) {
    if (Page.typing.hasLetters()) return true;
    if (asked) return pressedAt >= asked[2] + kSettleMs;
    asked = [b, b.textContent, performance.now()];
    b.textContent = kNoName;
    settle(b);
    return false;
  }
  // A letter typed after all: the key is "Готово" again, and asks again.
  document.getElementById('typing').addEventListener('beforeinput', () => {
    if (asked) asked[0].textContent = asked[1];
    asked = null;
  });

  // Once the program has ended its keys stay: a screen the host names as
  // it ends (a replay ended on its name's screen) brings back none of its own.
  // They come under a finger that may still be on the key that ended it
  // ("Esc Конец"): a tap that began before they came is none of theirs.
  let over = false;
  let endedAt = 0;
  let pressedAt = -Infinity;
  touchKeys.addEventListener('pointerdown', () => {
    pressedAt = performance.now();
  }, true);
  touchKeys.addEventListener('click', (e) => {
    if (over && pressedAt < endedAt) e.stopPropagation();
  }, true);
  function show(screen) {
    if (!shown || over) return;
    stopRepeat();
    asked = null;
    touchKeys.textContent = '';
    if (Page.watching) touchKeys.appendChild(moment);
    for (const [label, character, scan, repeats, wide] of (Page.watching ? kWatchKeys : kScreenKeys[screen]) || []) {
      const b = Page.newButton(label);
      if (wide) b.className = 'wide';
      if (screen === 'name' && !Page.watching) {
        const shownAt = performance.now();
        let pressedAt = -Infinity;
        settle(b);
        b.addEventListener('pointerdown', (e) => {
          e.preventDefault();
          pressedAt = performance.now();
        });
        b.addEventListener('click', () => {
          if (pressedAt < shownAt + kSettleMs) return;
          if (character !== 13 || confirmName(b, pressedAt)) Page.touchKey(character, scan);
        });
        touchKeys.appendChild(b);
        continue;
      }
      b.addEventListener('pointerdown', (e) => {
        e.preventDefault();
        press(character, scan, repeats);
      });
      for (const end of ['pointerup', 'pointercancel', 'pointerleave']) b.addEventListener(end, stopRepeat);
      b.addEventListener('contextmenu', (e) => e.preventDefault());
      touchKeys.appendChild(b);
    }
    if (screen === 'menu' && !Page.watching) touchKeys.appendChild(Page.sheets.sheetKey);
    else Page.sheets.showSheet(false);
    Page.fit.fit();
  }

  // The program has ended (a replay watched to its end, say): the viewer's
  // keys go, the page's own come.
  function ended(restart) {
    if (!shown) return;
    over = true;
    endedAt = performance.now();
    stopRepeat();
    // A desktop's viewer ends with the box's own button ("Играть").
    if (!Page.touch) {
      touchKeys.textContent = '';
      return;
    }
    touchKeys.textContent = '';
    touchKeys.appendChild(Page.newButton(Page.watching ? 'Играть' : 'Начать заново', restart));
    touchKeys.lastChild.className = 'wide';
    touchKeys.appendChild(Page.sheets.sheetKey);
  }

  // A tap on the picture is no mouse's click: the game hears the keys only.
  document.getElementById('screen').addEventListener('pointerdown', (e) => {
    if (Page.touch && e.pointerType !== 'mouse') e.preventDefault();
  });

  return {
    show,  // the keys of this screen (by its name)
    watched,  // the replay's moment, speed and pause, from the host
    ended,
    pace: (delayMs, everyMs) => {
      pace = { delayMs, everyMs };
    },
  };
})();
