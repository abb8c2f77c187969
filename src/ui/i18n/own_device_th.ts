<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="th">
<context>
    <name>RemoteAsker</name>
    <message>
        <source>Wrong code from the authenticator app. Check the app and try again.</source>
        <translation>รหัสจากแอปยืนยันตัวตนไม่ถูกต้อง ตรวจสอบแอปแล้วลองอีกครั้ง</translation>
    </message>
    <message>
        <source>Name the other side will see</source>
        <translation>ชื่อที่อีกฝั่งจะเห็น</translation>
    </message>
    <message>
        <source>The sharer sees this name, marked as typed by you</source>
        <translation>ผู้แชร์จะเห็นชื่อนี้ พร้อมระบุว่าคุณพิมพ์เอง</translation>
    </message>
</context>
<context>
    <name>ShowSecretButton</name>
    <message>
        <source>Hide what was typed</source>
        <translation>ซ่อนสิ่งที่พิมพ์</translation>
    </message>
    <message>
        <source>Show what was typed</source>
        <translation>แสดงสิ่งที่พิมพ์</translation>
    </message>
</context>
<context>
    <name>UnattendedEntryDialog</name>
    <message>
        <source>Enter %1</source>
        <translation>เข้า %1</translation>
    </message>
    <message>
        <source>Enter the password set on that device and the code your authenticator app shows now. Nobody needs to approve.</source>
        <translation>ใส่รหัสผ่านที่ตั้งไว้บนอุปกรณ์นั้น และรหัสที่แอปยืนยันตัวตนแสดงอยู่ตอนนี้ ไม่ต้องมีใครอนุมัติ</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>รหัสผ่าน</translation>
    </message>
    <message>
        <source>A password uses English letters, digits and symbols only. Check whether the keyboard is set to another language.</source>
        <translation>รหัสผ่านใช้ได้เฉพาะตัวอักษรภาษาอังกฤษ ตัวเลข และสัญลักษณ์ ตรวจสอบว่าแป้นพิมพ์ถูกตั้งเป็นภาษาอื่นอยู่หรือไม่</translation>
    </message>
    <message>
        <source>Code from your authenticator app</source>
        <translation>รหัสจากแอปยืนยันตัวตน</translation>
    </message>
    <message>
        <source>No code?</source>
        <translation>ไม่มีรหัส?</translation>
    </message>
    <message>
        <source>Ask for approval instead</source>
        <translation>ขอให้อนุมัติแทน</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>ยกเลิก</translation>
    </message>
    <message>
        <source>Enter</source>
        <translation>เข้า</translation>
    </message>
</context>
<context>
    <name>Gallery</name>
    <message>
        <source>Entry without approval</source>
        <translation>เข้าโดยไม่ต้องอนุมัติ</translation>
    </message>
    <message>
        <source>First ask: nothing typed yet</source>
        <translation>ถามครั้งแรก: ยังไม่ได้พิมพ์อะไร</translation>
    </message>
    <message>
        <source>Password and a full code typed</source>
        <translation>พิมพ์รหัสผ่านและรหัสครบแล้ว</translation>
    </message>
    <message>
        <source>Again after a wrong code, the password kept</source>
        <translation>อีกครั้งหลังรหัสผิด โดยเก็บรหัสผ่านไว้</translation>
    </message>
    <message>
        <source>A password in another script, shown</source>
        <translation>รหัสผ่านเป็นอักษรภาษาอื่น แสดงให้เห็น</translation>
    </message>
    <message>
        <source>A low, narrow window</source>
        <translation>หน้าต่างเตี้ยและแคบ</translation>
    </message>
    <message>
        <source>The name the other side will see</source>
        <translation>ชื่อที่อีกฝั่งจะเห็น</translation>
    </message>
</context>
</TS>
