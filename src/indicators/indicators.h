// Row functions of the board's indicators: the buzzer, the activity LEDs and
// the secure-setup button's LED, each as the board description names them.
#pragma once

// "beep [N]": sounds the buzzer N times (1-20, default 1); 1 with a message
// on stderr when the board has none or N is no such number.
int beep_main(int argc, char** argv);
// "ledtracking [on|off]": the activity LEDs follow their interfaces through
// the kernel's netdev trigger, or stop (off); 1 when the board has none or
// an LED could not be set.
int ledtracking_main(int argc, char** argv);
// The secure-setup button's LED blinks while a session runs ("ses_session"
// 1) and is off otherwise.
int start_ses_led_control();
