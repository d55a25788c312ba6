// What the pieces of the real host share: the terminal's curses screen, the
// wake-up pipe that the signal handlers write, the resize flag, and the set-up
// and teardown of the display. host.cpp owns the terminal and the signals,
// display.cpp the picture, input.cpp the keyboard and the waiting.
#pragma once

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>

// True between a successful host_open and host_close.
bool host_screen_open();

// Read end of the self-pipe that the signal handlers write; host_wake_drain
// empties it after a wake-up.
int host_wake_fd();
void host_wake_drain();

// True once after each change of the terminal's size.
bool host_resize_take();

// The terminal went away (end of input, EIO): a request to end, as SIGHUP.
void host_terminal_gone();

// Colours and pairs for the terminal just opened; sets video_mode.
void display_setup();
// Before the terminal is given back: the next picture is drawn in full.
void display_forget();
