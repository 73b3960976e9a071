// SPDX-License-Identifier: GPL-2.0-or-later
// The text field that takes what is typed as text: a name for the tables,
// above all.
//
// Keys come as key events; but an on-screen keyboard, an input method or a
// phone's keyboard sends text instead, which only a text field receives.
// So a field keeps the focus (hidden, on a desktop), and what it is given
// goes to the game as typed characters. Keys the game takes as key events are
// kept from it (their key events are handled and held back), so nothing comes
// twice. On a touch screen the field is shown while a name is typed, to be
// tapped: a phone brings up its keyboard only for a tap.
Page.typing = (function () {
  'use strict';
  const typing = document.getElementById('typing');
  const ended = document.getElementById('ended');
  let screen = null;  // the screen in front, by the host's name
  // How many letters the name has, as far as the page has seen them come,
  // so that "Готово" can ask before it saves no name at all.
  let letters = 0;
  const keepTyping = () => {
    if (Page.touch && screen !== 'name') {
      if (document.activeElement === typing) typing.blur();
      return;
    }
    if (!ended.hidden || document.activeElement === typing) return;  // once ended, the buttons have it
    typing.focus({ preventScroll: true });
  };
  typing.addEventListener('beforeinput', (e) => {
    if (e.isComposing || e.inputType === 'insertCompositionText') return;  // taken whole at its end
    if (e.inputType === 'insertText' || e.inputType === 'insertReplacementText') {
      if (e.data) {
        Page.text(e.data);
        letters += [...e.data].length;
      }
    } else if (e.inputType === 'deleteContentBackward') {
      Page.keyByte(8, 14);
      letters = Math.max(0, letters - 1);
    } else if (e.inputType === 'insertLineBreak' || e.inputType === 'insertParagraph') {
      Page.keyByte(13, 28);
    }
    e.preventDefault();
  });
  typing.addEventListener('compositionend', (e) => {
    if (e.data) {
      Page.text(e.data);
      letters += [...e.data].length;
    }
    typing.value = '';
  });
  typing.addEventListener('input', () => { if (!typing.value.length) return; typing.value = ''; });
  // A keyboard's own keys reach the game as keys (the host takes them, and
  // holds them back from the field): counted here, once the host has had them.
  window.addEventListener('keydown', (e) => {
    if (screen !== 'name' || !e.defaultPrevented || e.ctrlKey || e.altKey || e.metaKey) return;
    if (e.key === 'Backspace') letters = Math.max(0, letters - 1);
    else if ([...e.key].length === 1) letters += 1;
  });
  typing.addEventListener('blur', () => setTimeout(keepTyping, 0));
  document.addEventListener('pointerdown', () => setTimeout(keepTyping, 0), true);
  // A phone brings up its keyboard only for a focus given within the tap
  // itself (the click, after the press has moved the focus away).
  document.addEventListener('click', () => {
    if (Page.touch && screen === 'name') keepTyping();
  }, true);
  keepTyping();

  return {
    // Another screen is in front.
    screen: (name) => {
      if (name === 'name' && screen !== 'name') letters = 0;
      screen = name;
      document.body.classList.toggle('naming', Page.touch && name === 'name');
      if (Page.touch) keepTyping();
    },
    // Whether the name typed so far has any letter, as the page saw them come.
    hasLetters: () => letters > 0,
  };
})();
