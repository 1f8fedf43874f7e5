// Small commands of the service table's main slots: address formatting,
// uplink and bridge queries, bridge-port settings, firewall marks, GPIO.
#pragma once

int ipfmt_main(int argc, char** argv);
int getmask_main(int argc, char** argv);
int getipmask_main(int argc, char** argv);
int get_wanface_main(int argc, char** argv);
int get_wanip_main(int argc, char** argv);
int get_nfmark_main(int argc, char** argv);
int getbridge_main(int argc, char** argv);
int setportprio_main(int argc, char** argv);
int gpio_main(int argc, char** argv);
