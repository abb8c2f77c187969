<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="th">
<context>
    <name>ViewingScreen</name>
    <message>
        <source>Waiting for the picture from the other device…</source>
        <translation>กำลังรอภาพจากอีกเครื่อง…</translation>
    </message>
    <message>
        <source>The other device is showing its lock screen or an admin (UAC) window, which Nivor can't see. The picture stays still until someone deals with it at that device.</source>
        <translation>อีกเครื่องกำลังแสดงหน้าจอล็อกหรือหน้าต่างผู้ดูแลระบบ (UAC) ซึ่ง Nivor มองไม่เห็น ภาพจะหยุดนิ่งจนกว่าจะมีคนจัดการที่เครื่องนั้น</translation>
    </message>
    <message>
        <source>Switch devices and displays</source>
        <translation>สลับอุปกรณ์และจอภาพ</translation>
    </message>
    <message>
        <source>Special keys</source>
        <translation>ปุ่มพิเศษ</translation>
    </message>
    <message>
        <source>Switch language</source>
        <translation>สลับภาษา</translation>
    </message>
    <message>
        <source>Update Nivor on this device</source>
        <translation>อัปเดต Nivor บนเครื่องนี้</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>เวอร์ชัน %1</translation>
    </message>
    <message>
        <source>Windows only</source>
        <translation>เฉพาะ Windows</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>ย้อนกลับ</translation>
    </message>
    <message>
        <source>Home</source>
        <translation>หน้าแรก</translation>
    </message>
    <message>
        <source>Recent apps</source>
        <translation>แอปล่าสุด</translation>
    </message>
    <message>
        <source>Update Nivor on %1?</source>
        <translation>อัปเดต Nivor บน %1 ไหม</translation>
    </message>
    <message>
        <source>%1 installs Nivor %2, ends this connection and opens Nivor again by itself in about a minute. To connect again you will need your password and authenticator code, as for any entry.</source>
        <translation>%1 จะติดตั้ง Nivor %2 ปิดการเชื่อมต่อนี้ แล้วเปิด Nivor ขึ้นมาใหม่เองในประมาณหนึ่งนาที หากจะเชื่อมต่ออีกครั้ง คุณต้องใช้รหัสผ่านและรหัสจากแอปยืนยันตัวตน เหมือนการเข้าทุกครั้ง</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>อัปเดต</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>ยกเลิก</translation>
    </message>
    <message>
        <source>Path</source>
        <translation>เส้นทาง</translation>
    </message>
    <message>
        <source>Direct</source>
        <translation>เชื่อมตรง</translation>
    </message>
    <message>
        <source>Through the server</source>
        <translation>ผ่านเซิร์ฟเวอร์</translation>
    </message>
    <message>
        <source>Through the server (fallback mode)</source>
        <translation>ผ่านเซิร์ฟเวอร์ (โหมดสำรอง)</translation>
    </message>
    <message>
        <source>Picture size</source>
        <translation>ขนาดภาพ</translation>
    </message>
    <message>
        <source>1 frame</source>
        <translation>1 เฟรม</translation>
    </message>
    <message>
        <source>%1 frames</source>
        <translation>%1 เฟรม</translation>
    </message>
    <message>
        <source>Received</source>
        <translation>ได้รับ</translation>
    </message>
    <message>
        <source>%1 KB</source>
        <translation>%1 KB</translation>
    </message>
    <message>
        <source>Encryption</source>
        <translation>การเข้ารหัส</translation>
    </message>
    <message>
        <source>End to end</source>
        <translation>ต้นทางถึงปลายทาง</translation>
    </message>
    <message>
        <source>Clipboard</source>
        <translation>คลิปบอร์ด</translation>
    </message>
    <message>
        <source>Shared</source>
        <translation>แชร์อยู่</translation>
    </message>
    <message>
        <source>Off at the sharer</source>
        <translation>ปิดอยู่ที่ฝั่งผู้แชร์</translation>
    </message>
    <message>
        <source>Picture</source>
        <translation>ภาพ</translation>
    </message>
    <message>
        <source>Fit</source>
        <translation>พอดีหน้าต่าง</translation>
    </message>
    <message>
        <source>Original</source>
        <translation>ขนาดจริง</translation>
    </message>
    <message>
        <source>Window size</source>
        <translation>ขนาดหน้าต่าง</translation>
    </message>
    <message>
        <source>Remote screen</source>
        <translation>หน้าจอปลายทาง</translation>
    </message>
    <message>
        <source>Full screen</source>
        <translation>เต็มจอ</translation>
    </message>
    <message>
        <source>Send files</source>
        <translation>ส่งไฟล์</translation>
    </message>
    <message>
        <source>Wait until the previous files have been sent</source>
        <translation>รอจนกว่าไฟล์ชุดก่อนจะส่งเสร็จ</translation>
    </message>
    <message>
        <source>Drop to send files to %1</source>
        <translation>วางเพื่อส่งไฟล์ให้ %1</translation>
    </message>
    <message>
        <source>The Nivor add-on is installed on the other device, but it doesn't accept this Nivor yet, which isn't code signed, so admin (UAC) windows and the lock screen cannot be controlled</source>
        <translation>ติดตั้งส่วนเสริม Nivor บนอีกเครื่องแล้ว แต่ยังไม่ยอมรับ Nivor นี้ซึ่งไม่ได้ลงนามรหัส จึงควบคุมหน้าต่างผู้ดูแลระบบ (UAC) และหน้าจอล็อกไม่ได้</translation>
    </message>
    <message>
        <source>The other device does not have the Nivor add-on, so admin (UAC) windows cannot be controlled</source>
        <translation>อีกเครื่องไม่มีส่วนเสริม Nivor จึงควบคุมหน้าต่างผู้ดูแลระบบ (UAC) ไม่ได้</translation>
    </message>
</context>
<context>
    <name>RemoteTabStrip</name>
    <message>
        <source>Paused</source>
        <translation>หยุดชั่วคราว</translation>
    </message>
    <message>
        <source>End the remote to %1</source>
        <translation>สิ้นสุดการควบคุม %1</translation>
    </message>
    <message>
        <source>Home</source>
        <translation>หน้าแรก</translation>
    </message>
    <message>
        <source>Display %1</source>
        <translation>จอ %1</translation>
    </message>
    <message>
        <source>Remote another device</source>
        <translation>ควบคุมอุปกรณ์อื่น</translation>
    </message>
</context>
<context>
    <name>RemoteSwitcher</name>
    <message>
        <source>Switch devices and displays</source>
        <translation>สลับอุปกรณ์และจอภาพ</translation>
    </message>
    <message>
        <source>Can control</source>
        <translation>ควบคุมได้</translation>
    </message>
    <message>
        <source>View only</source>
        <translation>ดูได้อย่างเดียว</translation>
    </message>
    <message>
        <source>End</source>
        <translation>สิ้นสุด</translation>
    </message>
    <message>
        <source>Viewing</source>
        <translation>กำลังดู</translation>
    </message>
    <message>
        <source>Paused · last picture</source>
        <translation>หยุดชั่วคราว · ภาพล่าสุด</translation>
    </message>
    <message>
        <source>Display %1</source>
        <translation>จอ %1</translation>
    </message>
    <message>
        <source>Paused</source>
        <translation>หยุดชั่วคราว</translation>
    </message>
    <message>
        <source>Remote another device (back to Home)</source>
        <translation>ควบคุมอุปกรณ์อื่น (กลับหน้าแรก)</translation>
    </message>
</context>
<context>
    <name>Gallery</name>
    <message>
        <source>Viewer screen</source>
        <translation>หน้าจอผู้ดู</translation>
    </message>
    <message>
        <source>Remote workspace</source>
        <translation>พื้นที่ควบคุมระยะไกล</translation>
    </message>
    <message>
        <source>Waiting for the first picture</source>
        <translation>กำลังรอภาพแรก</translation>
    </message>
    <message>
        <source>The picture, fitted</source>
        <translation>ภาพแบบพอดีหน้าต่าง</translation>
    </message>
    <message>
        <source>The tools and their details, an admin notice and an update offered</source>
        <translation>เครื่องมือและรายละเอียด ประกาศเรื่องผู้ดูแลระบบ และมีอัปเดตให้</translation>
    </message>
    <message>
        <source>View only, an Android sharer, tools open</source>
        <translation>ดูได้อย่างเดียว ผู้แชร์ใช้ Android เปิดเครื่องมืออยู่</translation>
    </message>
    <message>
        <source>The sharer's screen cannot be seen</source>
        <translation>มองไม่เห็นหน้าจอของผู้แชร์</translation>
    </message>
    <message>
        <source>The special keys of a Mac</source>
        <translation>ปุ่มพิเศษของ Mac</translation>
    </message>
    <message>
        <source>A message over the special keys</source>
        <translation>ข้อความเหนือปุ่มพิเศษ</translation>
    </message>
    <message>
        <source>Three tabs, the first with two displays</source>
        <translation>สามแท็บ แท็บแรกมีสองจอ</translation>
    </message>
    <message>
        <source>The home, every tab paused</source>
        <translation>หน้าแรก ทุกแท็บหยุดชั่วคราว</translation>
    </message>
    <message>
        <source>The switcher</source>
        <translation>ตัวสลับ</translation>
    </message>
    <message>
        <source>The home screen</source>
        <translation>หน้าจอหลัก</translation>
    </message>
    <message>
        <source>Files dragged over the picture</source>
        <translation>ลากไฟล์มาวางบนภาพ</translation>
    </message>
    <message>
        <source>Asked whether to update the other device</source>
        <translation>ถามว่าจะอัปเดตอุปกรณ์อีกเครื่องหรือไม่</translation>
    </message>
</context>
</TS>
