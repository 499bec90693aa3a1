<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU" sourcelanguage="en">
<context>
    <name>Automation</name>
    <message>
        <source>cannot wait for %1 to appear: its folder %2 does not exist</source>
        <translation>не дождаться появления %1: папка %2 не существует</translation>
    </message>
    <message>
        <source>%1 does not exist yet; waiting for it to appear in %2</source>
        <translation>%1 ещё нет; жду, когда он появится в %2</translation>
    </message>
    <message>
        <source>cannot read %1: %2</source>
        <translation>не удаётся прочитать %1: %2</translation>
    </message>
    <message>
        <source>cannot load %1: %2</source>
        <translation>не удаётся загрузить %1: %2</translation>
    </message>
</context>
<context>
    <name>CommandLine</name>
    <message>
        <source>--ports takes three texts separated by commas, as in 30360,30361,30362</source>
        <translation>--ports ждёт три значения через запятую, например 30360,30361,30362</translation>
    </message>
    <message>
        <source>--listen: &apos;%1&apos; is not an IP address</source>
        <translation>--listen: «%1» — не IP-адрес</translation>
    </message>
    <message>
        <source>Virtual LAN controller: serves a ROM image to an emulated Vector computer on three TCP ports (P5, P6, P7).</source>
        <translation>Виртуальный контроллер ЛВС: передаёт образ ПЗУ эмулируемому компьютеру «Вектор» через три TCP-порта (P5, P6, P7).</translation>
    </message>
    <message>
        <source>TCP ports of P5, P6 and P7 (default 30360,30361,30362).</source>
        <translation>TCP-порты P5, P6 и P7 (по умолчанию 30360,30361,30362).</translation>
    </message>
    <message>
        <source>Address to listen on (default: all IPv4 addresses; 127.0.0.1 for this machine only; :: for IPv6 and IPv4).</source>
        <translation>Адрес для приёма подключений (по умолчанию все адреса IPv4; 127.0.0.1 — только с этой машины; :: — IPv6 и IPv4).</translation>
    </message>
    <message>
        <source>Run without a window; commands on standard input (open PATH, open, start, stop, quit).</source>
        <translation>Работать без окна; команды со стандартного ввода (open ПУТЬ, open, start, stop, quit).</translation>
    </message>
    <message>
        <source>Load the image again whenever its file changes on disk.</source>
        <translation>Загружать образ заново всякий раз, когда его файл меняется на диске.</translation>
    </message>
    <message>
        <source>Exit with status 0 after the first transfer has ended, or at once with status 1 when the ROM cannot be loaded or a port cannot be listened on.</source>
        <translation>Завершиться с кодом 0 после окончания первой передачи или сразу с кодом 1, если образ ПЗУ не загружается или порт не удаётся открыть.</translation>
    </message>
    <message>
        <source>Show no transfer progress on the desktop and no notification when a transfer ends (the window only).</source>
        <translation>Не показывать ход передачи на рабочем столе и не выдавать уведомление по её окончании (только для окна).</translation>
    </message>
    <message>
        <source>Write every byte on the wire, with its meaning, to FILE (- for standard error).</source>
        <translation>Записывать каждый байт обмена вместе с его смыслом в FILE (- — в стандартный поток ошибок).</translation>
    </message>
    <message>
        <source>Open the image again after each finished transfer, so that the next reset of the machine loads it once more.</source>
        <translation>Открывать образ заново после каждой законченной передачи, чтобы следующий сброс машины загрузил его ещё раз.</translation>
    </message>
    <message>
        <source>ROM image to load at start.</source>
        <translation>Образ ПЗУ, загружаемый при запуске.</translation>
    </message>
    <message>
        <source>
Exit status:
  0  the transfer ended (--once), or the program was quit or closed
  1  --once: the ROM could not be loaded, a port could not be listened on,
     or another veclan serves these ports
  2  the command line is not usable
</source>
        <translation>
Коды завершения:
  0  передача окончена (--once) или программа завершена либо закрыта
  1  --once: образ ПЗУ не загрузился, порт не удалось открыть
     или эти порты обслуживает другой veclan
  2  командная строка непригодна
</translation>
    </message>
    <message>
        <source>only one ROM image can be given, not %1</source>
        <translation>можно указать только один образ ПЗУ, а не %1</translation>
    </message>
    <message>
        <source>Try &apos;veclan --help&apos;.</source>
        <translation>Попробуйте «veclan --help».</translation>
    </message>
</context>
<context>
    <name>DisplayCheck</name>
    <message>
        <source>cannot open the display of QT_QPA_PLATFORM=%1</source>
        <translation>не удаётся открыть дисплей QT_QPA_PLATFORM=%1</translation>
    </message>
    <message>
        <source>cannot open display %1</source>
        <translation>не удаётся открыть дисплей %1</translation>
    </message>
    <message>
        <source>no display found</source>
        <translation>дисплей не найден</translation>
    </message>
</context>
<context>
    <name>ErrorText</name>
    <message>
        <source>Server%1 cannot listen on port %2: %3</source>
        <translation>Server%1 не может принимать подключения на порту %2: %3</translation>
    </message>
</context>
<context>
    <name>HandOver</name>
    <message>
        <source>cannot be used: %1</source>
        <translation>непригодна: %1</translation>
    </message>
    <message>
        <source>is a symbolic link</source>
        <translation>— символическая ссылка</translation>
    </message>
    <message>
        <source>is not a folder</source>
        <translation>— не папка</translation>
    </message>
    <message>
        <source>belongs to another user</source>
        <translation>принадлежит другому пользователю</translation>
    </message>
    <message>
        <source>is open to other users (mode %1)</source>
        <translation>открыта другим пользователям (права %1)</translation>
    </message>
    <message>
        <source>no hand-over point for these ports: the folder for temporary files, %1, does not exist; running on our own</source>
        <translation>для этих портов нет точки обмена: папка временных файлов %1 не существует; работаю самостоятельно</translation>
    </message>
    <message>
        <source>no hand-over point for these ports: the folder %1 %2; running on our own</source>
        <translation>для этих портов нет точки обмена: папка %1 %2; работаю самостоятельно</translation>
    </message>
    <message>
        <source>another veclan is starting on these ports and has not opened them within %1 s</source>
        <translation>другой veclan запускается на этих портах и не открыл их за %1 с</translation>
    </message>
    <message>
        <source>the veclan serving these ports did not load %1: %2</source>
        <translation>veclan, обслуживающий эти порты, не загрузил %1: %2</translation>
    </message>
    <message>
        <source>ports in use by another veclan</source>
        <translation>порты заняты другим veclan</translation>
    </message>
    <message>
        <source>the veclan serving these ports does not answer (%1); running on our own</source>
        <translation>veclan, обслуживающий эти порты, не отвечает (%1); работаю самостоятельно</translation>
    </message>
    <message>
        <source>%1 belongs to another user; running on our own</source>
        <translation>%1 принадлежит другому пользователю; работаю самостоятельно</translation>
    </message>
    <message>
        <source>%1 is not a socket; running on our own</source>
        <translation>%1 — не сокет; работаю самостоятельно</translation>
    </message>
    <message>
        <source>another veclan serves %1 of these ports, not all three as given; running on our own</source>
        <translation>другой veclan обслуживает из этих портов только %1, а не все три заданных; работаю самостоятельно</translation>
    </message>
    <message>
        <source>no hand-over point for these ports: %1</source>
        <translation>для этих портов нет точки обмена: %1</translation>
    </message>
</context>
<context>
    <name>Headless</name>
    <message>
        <source>a command line of more than %1 bytes was dropped</source>
        <translation>строка команды длиннее %1 байт отброшена</translation>
    </message>
    <message>
        <source>unknown command: %1 (commands: open PATH, open, start, stop, quit)</source>
        <translation>неизвестная команда: %1 (команды: open ПУТЬ, open, start, stop, quit)</translation>
    </message>
</context>
<context>
    <name>LaunchOptions</name>
    <message>
        <source>the veclan serving %1, %2, %3</source>
        <translation>veclan на портах %1, %2, %3</translation>
    </message>
    <message>
        <source> and </source>
        <translation> и </translation>
    </message>
    <message>
        <source>%1 cannot be handed to %2, which runs with its own options; nothing was handed over (stop it first, or launch without %3)</source>
        <translation>%1 нельзя передать: %2 работает со своими параметрами; ничего не передано (сначала остановите его или запустите без %3)</translation>
    </message>
    <message>
        <source>it</source>
        <translation>него</translation>
    </message>
    <message>
        <source>them</source>
        <translation>них</translation>
    </message>
    <message>
        <source>no image to hand over; %1 comes to the front</source>
        <translation>нет образа для передачи; %1 выходит на передний план</translation>
    </message>
    <message>
        <source>%1 handed to %2</source>
        <translation>%1 передан: %2</translation>
    </message>
</context>
<context>
    <name>Main</name>
    <message>
        <source>cannot load the window (%1); running headless</source>
        <translation>не удаётся загрузить окно (%1); работаю без окна</translation>
    </message>
    <message>
        <source>%1, running headless (commands on standard input)</source>
        <translation>%1, работаю без окна (команды со стандартного ввода)</translation>
    </message>
</context>
<context>
    <name>OperatorChannels</name>
    <message>
        <source>%1 log lines left out; they came faster than they could be shown</source>
        <translation>пропущено строк журнала: %1; они поступали быстрее, чем их удавалось показать</translation>
    </message>
</context>
<context>
    <name>ProgressLine</name>
    <message>
        <source>block %1/%2, %3 acknowledgements</source>
        <translation>блок %1/%2, подтверждений: %3</translation>
    </message>
    <message>
        <source>, no acknowledgement for %1 s</source>
        <translation>, нет подтверждения %1 с</translation>
    </message>
</context>
<context>
    <name>Reasons</name>
    <message>
        <source>The archive holds no file</source>
        <translation>В архиве нет ни одного файла</translation>
    </message>
    <message>
        <source>The archive holds %1 files and none of them ends in .rom</source>
        <translation>В архиве файлов: %1, и ни один не оканчивается на .rom</translation>
    </message>
    <message>
        <source>The archive holds %1 files ending in .rom, not one</source>
        <translation>В архиве файлов с окончанием .rom: %1, а не один</translation>
    </message>
    <message>
        <source>The archive is damaged</source>
        <translation>Архив повреждён</translation>
    </message>
    <message>
        <source>The archive holds more than %1 entries, more than an archive of a program image needs</source>
        <translation>В архиве больше %1 записей — больше, чем нужно архиву с образом программы</translation>
    </message>
    <message>
        <source>The archive unpacks to more than %1 MB, more than an archive of a program image needs</source>
        <translation>Архив распаковывается более чем в %1 МБ — больше, чем нужно архиву с образом программы</translation>
    </message>
    <message>
        <source>The archive&apos;s directory unpacks to more than %1 MB, more than an archive of a program image needs</source>
        <translation>Оглавление архива распаковывается более чем в %1 МБ — больше, чем нужно архиву с образом программы</translation>
    </message>
    <message>
        <source>Looking through the archive reads more than %1 MB of it, more than an archive of a program image needs</source>
        <translation>Просмотр архива читает из него больше %1 МБ — больше, чем нужно архиву с образом программы</translation>
    </message>
</context>
<context>
    <name>TerminalChannels</name>
    <message>
        <source>standard output is closed; its lines are dropped</source>
        <translation>стандартный вывод закрыт; его строки отбрасываются</translation>
    </message>
    <message>
        <source>%1 lines of standard output were dropped; nobody read them</source>
        <translation>отброшено строк стандартного вывода: %1; их никто не читал</translation>
    </message>
    <message>
        <source>%1 log lines left out; they came faster than they could be written</source>
        <translation>пропущено строк журнала: %1; они поступали быстрее, чем их удавалось записать</translation>
    </message>
</context>
<context>
    <name>TraceFile</name>
    <message>
        <source>it is the image; nothing was written</source>
        <translation>это сам образ; ничего не записано</translation>
    </message>
    <message>
        <source>the file exists and is not a trace; nothing was written</source>
        <translation>файл существует и не является трассой; ничего не записано</translation>
    </message>
    <message>
        <source>cannot write the trace to %1: %2</source>
        <translation>не удаётся записать трассу в %1: %2</translation>
    </message>
    <message>
        <source>it is a named pipe that nobody reads</source>
        <translation>это именованный канал, из которого никто не читает</translation>
    </message>
    <message>
        <source>standard error</source>
        <translation>стандартный поток ошибок</translation>
    </message>
    <message>
        <source>it could not keep up with the wire</source>
        <translation>она не поспевала за обменом</translation>
    </message>
    <message>
        <source>its reader did not take it within %1 s at the end</source>
        <translation>читающий процесс не забрал её за %1 с в конце работы</translation>
    </message>
    <message>
        <source>the trace to %1 ended: %2</source>
        <translation>трасса в %1 прервана: %2</translation>
    </message>
</context>
<context>
    <name>TraceNotes</name>
    <message>
        <source>The machine acknowledged once before the strobe it answers was sent (first at ack %1, before the strobes of frame %2): it must write one zero to P5 for each strobe, after the strobe has come.</source>
        <translation>Машина один раз подтвердила строб раньше, чем он был отправлен (на подтверждении %1, до стробов кадра %2): она должна записывать в P5 по одному нулю на каждый строб, после того как он пришёл.</translation>
    </message>
    <message>
        <source>The machine acknowledged %1 times before the strobe it answers was sent (first at ack %2, before the strobes of frame %3): it must write one zero to P5 for each strobe, after the strobe has come.</source>
        <translation>Машина подтверждала стробы раньше, чем они были отправлены (раз: %1; впервые — на подтверждении %2, до стробов кадра %3): она должна записывать в P5 по одному нулю на каждый строб, после того как он пришёл.</translation>
    </message>
    <message>
        <source>Check that it does not acknowledge on a timer of its own, or twice for one strobe.</source>
        <translation>Проверьте, что она не подтверждает по собственному таймеру и не подтверждает один строб дважды.</translation>
    </message>
    <message>
        <source>A second client connected to %1 while %2 was connected (%3): the controller sends to the first client of a port only, takes the bytes of every client as the machine&apos;s, and initialises the link again whenever a connect finds the other ports and the image ready. Let only the emulator connect, once per port.</source>
        <translation>К порту %1 подключился второй клиент (%3), пока был подключён %2: контроллер отправляет данные только первому клиенту порта, принимает байты любого клиента за байты машины и заново инициализирует связь всякий раз, когда новое подключение застаёт остальные порты и образ готовыми. Пусть подключается только эмулятор, по одному разу к каждому порту.</translation>
    </message>
    <message>
        <source>The link was initialised again once during the transfer, the first time at ack %1 with no connect before it (an image loaded again?): the machine must answer a new handshake each time, and the transfer goes on from image offset %2.</source>
        <translation>Во время передачи связь один раз инициализировалась заново — на подтверждении %1, без подключения перед этим (образ загружен снова?): машина должна отвечать на каждое новое рукопожатие, а передача продолжается со смещения %2 в образе.</translation>
    </message>
    <message>
        <source>The link was initialised again once during the transfer, the first time at ack %1, after %2 connected: the machine must answer a new handshake each time, and the transfer goes on from image offset %3.</source>
        <translation>Во время передачи связь один раз инициализировалась заново — на подтверждении %1, после подключения %2: машина должна отвечать на каждое новое рукопожатие, а передача продолжается со смещения %3 в образе.</translation>
    </message>
    <message>
        <source>The link was initialised again once during the transfer, the first time at ack %1, after %2 connected beside %3: the machine must answer a new handshake each time, and the transfer goes on from image offset %4.</source>
        <translation>Во время передачи связь один раз инициализировалась заново — на подтверждении %1, после того как %2 подключился в дополнение к %3: машина должна отвечать на каждое новое рукопожатие, а передача продолжается со смещения %4 в образе.</translation>
    </message>
    <message>
        <source>The link was initialised again %1 times during the transfer, the first time at ack %2 with no connect before it (an image loaded again?): the machine must answer a new handshake each time, and the transfer goes on from image offset %3.</source>
        <translation>Во время передачи связь инициализировалась заново (раз: %1), впервые — на подтверждении %2, без подключения перед этим (образ загружен снова?): машина должна отвечать на каждое новое рукопожатие, а передача продолжается со смещения %3 в образе.</translation>
    </message>
    <message>
        <source>The link was initialised again %1 times during the transfer, the first time at ack %2, after %3 connected: the machine must answer a new handshake each time, and the transfer goes on from image offset %4.</source>
        <translation>Во время передачи связь инициализировалась заново (раз: %1), впервые — на подтверждении %2, после подключения %3: машина должна отвечать на каждое новое рукопожатие, а передача продолжается со смещения %4 в образе.</translation>
    </message>
    <message>
        <source>The link was initialised again %1 times during the transfer, the first time at ack %2, after %3 connected beside %4: the machine must answer a new handshake each time, and the transfer goes on from image offset %5.</source>
        <translation>Во время передачи связь инициализировалась заново (раз: %1), впервые — на подтверждении %2, после того как %3 подключился в дополнение к %4: машина должна отвечать на каждое новое рукопожатие, а передача продолжается со смещения %5 в образе.</translation>
    </message>
    <message>
        <source>Keep the emulator&apos;s three connections open, and no other client on the ports, for the whole load.</source>
        <translation>На всё время загрузки держите три соединения эмулятора открытыми и не подключайте к портам других клиентов.</translation>
    </message>
    <message>
        <source>The machine went quiet right after the answer to its first acknowledgement: the Vector&apos;s boot loader waits only about 12,000 of its cycles for that answer (0.4 ms of wall time at ten times the real speed), then falls back to its link wait and stays there. Hold the emulated clock after each write to P5 until the answer has arrived, or keep the emulated speed near the real one while loading.</source>
        <translation>Машина замолчала сразу после ответа на своё первое подтверждение: загрузчик «Вектора» ждёт этого ответа всего около 12 000 своих тактов (0.4 мс реального времени при скорости в десять раз выше настоящей), затем возвращается к ожиданию связи и остаётся в нём. После каждой записи в P5 останавливайте эмулируемые часы до прихода ответа или держите во время загрузки скорость эмуляции близкой к настоящей.</translation>
    </message>
</context>
<context>
    <name>TransferNotifier</name>
    <message>
        <source>Show the window</source>
        <translation>Показать окно</translation>
    </message>
    <message>
        <source>Transfer interrupted</source>
        <translation>Передача прервана</translation>
    </message>
    <message>
        <source>Stopped at block %1 of %2: P%3 disconnected.
Connect the machine again and the load goes on, or open the file again and load from the LAN (F1+F3+F11).</source>
        <translation>Остановлена на блоке %1 из %2: отключился P%3.
Подключите машину снова, и загрузка пойдёт дальше, или откройте файл снова и загрузите с ЛВС (F1+F3+F11).</translation>
    </message>
    <message>
        <source>Stopped at block %1 of %2: no acknowledgements for %3 s.
Open the file again and load from the LAN (F1+F3+F11).</source>
        <translation>Остановлена на блоке %1 из %2: нет подтверждений %3 с.
Откройте файл снова и загрузите с ЛВС (F1+F3+F11).</translation>
    </message>
    <message>
        <source>Size: %1 bytes</source>
        <translation>Размер: %1 байт</translation>
    </message>
    <message>
        <source>blocks: %1</source>
        <translation>блоков: %1</translation>
    </message>
</context>
<context>
    <name>TransferWatch</name>
    <message>
        <source>block %1 of %2</source>
        <translation>блок %1 из %2</translation>
    </message>
    <message>
        <source>the transfer</source>
        <translation>передача</translation>
    </message>
    <message>
        <source>the transfer of %1</source>
        <translation>передача %1</translation>
    </message>
    <message>
        <source>%1 stopped at %2: P%3 disconnected; connect the machine again and it goes on from there, or open the image again and load from the LAN (F1+F3+F11) to send it from its first block</source>
        <translation>%1 остановилась (%2): отключился P%3; подключите машину снова, и передача продолжится с того же места, или откройте образ заново и загрузите с ЛВС (F1+F3+F11), чтобы отправить его с первого блока</translation>
    </message>
    <message>
        <source>%1 is stuck at %2: no acknowledgement for %3 s; open the image again and load from the LAN (F1+F3+F11) to send it from its first block</source>
        <translation>%1 застряла (%2): нет подтверждения %3 с; откройте образ заново и загрузите с ЛВС (F1+F3+F11), чтобы отправить его с первого блока</translation>
    </message>
    <message>
        <source>the machine answers again: %1 goes on at %2</source>
        <translation>машина снова отвечает: %1 продолжается (%2)</translation>
    </message>
</context>
<context>
    <name>Window</name>
    <message>
        <source>%1 is a folder, not an image: drop the image file, or an archive that holds it</source>
        <translation>%1 — папка, а не образ: перетащите файл образа или архив, в котором он лежит</translation>
    </message>
</context>
</TS>
