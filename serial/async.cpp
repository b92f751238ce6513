// Placeholder: the serial unit is being written.
#include "async.h"

void ASYNC_INIT() {}
bool OPENCOM(uint8_t, uint16_t, uint16_t) { return false; }
void COMPARAMS(uint8_t, int32_t, uint8_t, char, uint8_t) {}
void COMWRITELN(uint8_t, std::string_view) {}
void CLOSECOM(uint8_t) {}
int COMERROR(uint8_t) { return 0; }
std::string COMDEVICE(uint8_t p) { return "/dev/ttyS" + std::to_string(p - 1); }
