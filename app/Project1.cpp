#include "Application.h"
#include "Unit1.h"

int main(int argc, char *argv[])
{
    DuploraApplication application(argc, argv);
    TForm1 Form1(QStringLiteral("www.zendavo.de"));
    Form1.show();
    DuploraApplication::exec();
    return 0;
}
