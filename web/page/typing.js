// SPDX-License-Identifier: GPL-2.0-or-later
// The hidden text field that takes what is typed as text: a name for the
// tables, above all.
//
// Keys come as key events; but an on-screen keyboard, an input method or a
// phone's keyboard sends text instead, which only a text field receives.
// So a hidden one keeps the focus, and what it is given goes to the game
// as typed characters. Keys the game takes as key events are kept from it
// (their key events are handled and held back), so nothing comes twice.
Page.typing = (function () {
  'use strict';
  const typing = document.getElementById('typing');
  const ended = document.getElementById('ended');
  // On a touch screen the field would bring up the phone's keyboard: only
  // while a name is typed.
  let screen = null;  // the screen in front, by the host's name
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
      if (e.data) Page.text(e.data);
    } else if (e.inputType === 'deleteContentBackward') {
      Page.keyByte(8, 14);
    } else if (e.inputType === 'insertLineBreak' || e.inputType === 'insertParagraph') {
      Page.keyByte(13, 28);
    }
    e.preventDefault();
  });
  typing.addEventListener('compositionend', (e) => {
    if (e.data) Page.text(e.data);
    typing.value = '';
  });
  typing.addEventListener('input', () => { if (!typing.value.length) return; typing.value = ''; });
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
      screen = name;
      if (Page.touch) keepTyping();
    },
  };
})();
