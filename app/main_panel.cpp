// Front panel: the factory reset shared by the reset key and the control
// protocol, and the key-press flag. Runs on the caller's thread.
#include "app/main_panel.h"

#include "app/Config.h"
#include "app/main_server.h"
#include "app/placeholders.h"
#include "modules/led.h"
#include "modules/wdt.h"

std::atomic<int> g_button_press_flag{0};
std::atomic<int> g_lcd_off_flag{0};

int MAIN_FACTORY_RESET()
{
    Led_Set_value(3);
    Main_Set_LCD_String("888", 0);
    // A save armed before now must not write the old settings back.
    g_bReset = 1;
    MAIN_CONFIG_Reset();
    Main_Set_LCD_String(" . . .", 0);
    WdtReboot();
    return 0;
}
