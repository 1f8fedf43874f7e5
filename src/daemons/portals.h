// Row functions of the captive portals and the RADIUS server.
#pragma once

int start_splashd();
int start_wifidog();
int start_chilli();
int restart_chilli();
int start_freeradius();
int restart_freeradius();
int start_gen_radius_cert();
