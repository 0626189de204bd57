// SPDX-License-Identifier: GPL-3.0-or-later
// The handlers of the link and of the scale: each hands over to the link's
// steps (link/, scale/), which hold no toolkit code.
#include "app/Form1.h"

void TForm1::BitBtn2Click()
{
    link_.toggle();
}
void TForm1::Timer_UARTTimer()
{
    link_.poll();
}
void TForm1::Butt_tareClick()
{
    link_.tare();
}
void TForm1::Butt_zeroingClick()
{
    link_.zero();
}
void TForm1::Com_PortRxChar(int Count)
{
    link_.receive(Count, decimal_separator_);
}
