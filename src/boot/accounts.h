// The account files and runtime directories (`mkfiles`) and the password
// commands (`setpasswd`, `setuserpasswd`).
//
// start_mkfiles() is called by `start_post_sysinit` (with `start_hostname`)
// and by `start_init_start` after the LAN is up (breadcrumb "start_mkfiles").
#pragma once

int start_mkfiles();
// Rewrites the account files; 0.
int setpasswd_main(int argc, char** argv);
// `setuserpasswd <user> <password>` ("-" for the password: read from
// standard input); 0, or 22 with the usage message.
int setuserpasswd_main(int argc, char** argv);
