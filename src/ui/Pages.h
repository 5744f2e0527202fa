#pragma once
// Every popover page, for the code that opens them by name.
#include "ui/AccountPages.h"
#include "ui/BackupPages.h"
#include "ui/DriverPage.h"
#include "ui/GeneratorPages.h"
#include "ui/InfoPages.h"
#include "ui/PairingPage.h"
#include "ui/PageWidgets.h"
