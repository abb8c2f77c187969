<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="th">
<context>
    <name>UpdateBanner</name>
    <message>
        <source>Nivor %1 is ready</source>
        <translation>Nivor %1 พร้อมแล้ว</translation>
    </message>
    <message>
        <source>The update did not start. Try again.</source>
        <translation>การอัปเดตไม่ได้เริ่ม ลองอีกครั้ง</translation>
    </message>
    <message>
        <source>Downloading… %1%</source>
        <translation>กำลังดาวน์โหลด… %1%</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>อัปเดต</translation>
    </message>
    <message>
        <source>Later</source>
        <translation>ภายหลัง</translation>
    </message>
</context>
<context>
    <name>Gallery</name>
    <message>
        <source>Update banner</source>
        <translation>แถบอัปเดต</translation>
    </message>
    <message>
        <source>Offered</source>
        <translation>มีให้อัปเดต</translation>
    </message>
    <message>
        <source>Starting</source>
        <translation>กำลังเริ่ม</translation>
    </message>
    <message>
        <source>Downloading</source>
        <translation>กำลังดาวน์โหลด</translation>
    </message>
    <message>
        <source>Did not start</source>
        <translation>ไม่ได้เริ่ม</translation>
    </message>
    <message>
        <source>Narrow, did not start</source>
        <translation>แคบ ไม่ได้เริ่ม</translation>
    </message>
    <message>
        <source>On the home screen</source>
        <translation>บนหน้าหลัก</translation>
    </message>
</context>
</TS>
