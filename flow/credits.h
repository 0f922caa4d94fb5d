#pragma once
// The closing credits box.
void credits();
