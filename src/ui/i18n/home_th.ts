<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="th">
<context>
    <name>HomeCards</name>
    <message>
        <source>Open</source>
        <translation>เปิดอยู่</translation>
    </message>
    <message>
        <source>Last active %1</source>
        <translation>ใช้งานล่าสุด %1</translation>
    </message>
    <message>
        <source>Can ask to join, but cannot be remoted</source>
        <translation>ขอเข้าร่วมได้ แต่ควบคุมระยะไกลไม่ได้</translation>
    </message>
    <message>
        <source>Enter with password</source>
        <translation>เข้าด้วยรหัสผ่าน</translation>
    </message>
    <message>
        <source>Someone must approve</source>
        <translation>ต้องมีคนอนุมัติ</translation>
    </message>
    <message>
        <source>The requester cancelled or lost connection</source>
        <translation>ผู้ขอยกเลิกหรือการเชื่อมต่อหลุด</translation>
    </message>
</context>
<context>
    <name>HomeScreen</name>
    <message>
        <source>Name the person asking will see</source>
        <translation>ชื่อที่ผู้ขอจะเห็น</translation>
    </message>
    <message>
        <source>The other side sees your name and device before asking to join</source>
        <translation>อีกฝ่ายจะเห็นชื่อและอุปกรณ์ของคุณ ก่อนขอเข้าร่วม</translation>
    </message>
    <message>
        <source> · only this is shown to the other side, never an IP or location</source>
        <translation> · อีกฝ่ายเห็นเพียงเท่านี้ ไม่เห็น IP หรือตำแหน่ง</translation>
    </message>
    <message>
        <source>Create a QR and 12-digit code</source>
        <translation>สร้าง QR และรหัส 12 หลัก</translation>
    </message>
</context>
<context>
    <name>HomeHeader</name>
    <message>
        <source>Appearance</source>
        <translation>รูปลักษณ์</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>ภาษา</translation>
    </message>
    <message>
        <source>Account</source>
        <translation>บัญชี</translation>
    </message>
    <message>
        <source>Sign in</source>
        <translation>เข้าสู่ระบบ</translation>
    </message>
</context>
<context>
    <name>ShareCardTitle</name>
    <message>
        <source>Share this screen</source>
        <translation>แชร์หน้าจอนี้</translation>
    </message>
    <message>
        <source>Let staff see it or help control it. You approve every time</source>
        <translation>ให้เจ้าหน้าที่ดูหรือช่วยควบคุม คุณอนุมัติทุกครั้ง</translation>
    </message>
</context>
<context>
    <name>PhoneShareCard</name>
    <message>
        <source>Create a QR and 12-digit code</source>
        <translation>สร้าง QR และรหัส 12 หลัก</translation>
    </message>
</context>
<context>
    <name>HomeFootnote</name>
    <message>
        <source>End-to-end encrypted · no ports left open</source>
        <translation>เข้ารหัสตั้งแต่ต้นทางถึงปลายทาง · ไม่เปิดพอร์ตทิ้งไว้</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>เวอร์ชัน %1</translation>
    </message>
    <message>
        <source>Licences</source>
        <translation>สัญญาอนุญาต</translation>
    </message>
    <message>
        <source>Open-source licences</source>
        <translation>สัญญาอนุญาตโอเพนซอร์ส</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>ปิด</translation>
    </message>
</context>
<context>
    <name>RemoteCard</name>
    <message>
        <source>Remote another device</source>
        <translation>ควบคุมอุปกรณ์อื่นจากระยะไกล</translation>
    </message>
    <message>
        <source>Sign-in needed</source>
        <translation>ต้องเข้าสู่ระบบ</translation>
    </message>
    <message>
        <source>12-digit code or paste a link</source>
        <translation>รหัส 12 หลัก หรือวางลิงก์</translation>
    </message>
    <message>
        <source>Request to connect</source>
        <translation>ขอเชื่อมต่อ</translation>
    </message>
    <message>
        <source>Not available while sharing</source>
        <translation>ใช้ไม่ได้ขณะแชร์หน้าจอ</translation>
    </message>
    <message>
        <source>The other side will see "%1"</source>
        <translation>อีกฝ่ายจะเห็นชื่อ %1</translation>
    </message>
    <message>
        <source>Edit name</source>
        <translation>แก้ไขชื่อ</translation>
    </message>
</context>
<context>
    <name>MyDevicesSection</name>
    <message>
        <source>Remote</source>
        <translation>ควบคุม</translation>
    </message>
    <message>
        <source>Not open</source>
        <translation>ไม่ได้เปิด</translation>
    </message>
    <message>
        <source>My devices</source>
        <translation>อุปกรณ์ของฉัน</translation>
    </message>
    <message>
        <source>See all</source>
        <translation>ดูทั้งหมด</translation>
    </message>
</context>
<context>
    <name>StarredVncSection</name>
    <message>
        <source>Network devices (VNC)</source>
        <translation>อุปกรณ์ในเครือข่าย (VNC)</translation>
    </message>
    <message>
        <source>See all</source>
        <translation>ดูทั้งหมด</translation>
    </message>
    <message>
        <source>No starred devices yet. Open “See all” and tap a device’s star to show it here.</source>
        <translation>ยังไม่มีอุปกรณ์ที่ติดดาว เปิด “ดูทั้งหมด” แล้วแตะดาวของอุปกรณ์เพื่อให้แสดงที่นี่</translation>
    </message>
</context>
<context>
    <name>LanguagePicker</name>
    <message>
        <source>Language</source>
        <translation>ภาษา</translation>
    </message>
    <message>
        <source>Same as this device</source>
        <translation>ตามอุปกรณ์นี้</translation>
    </message>
</context>
<context>
    <name>AppearancePicker</name>
    <message>
        <source>Appearance</source>
        <translation>รูปลักษณ์</translation>
    </message>
    <message>
        <source>Same as this device</source>
        <translation>ตามอุปกรณ์นี้</translation>
    </message>
    <message>
        <source>Light</source>
        <translation>สว่าง</translation>
    </message>
    <message>
        <source>Dark</source>
        <translation>มืด</translation>
    </message>
</context>
<context>
    <name>MyDevicesScreen</name>
    <message>
        <source>My devices</source>
        <translation>อุปกรณ์ของฉัน</translation>
    </message>
    <message>
        <source>Devices signed in to this account. With Nivor open, ask them straight away, with no QR or 12-digit code</source>
        <translation>อุปกรณ์ที่เข้าสู่ระบบบัญชีนี้ เมื่อเปิด Nivor อยู่ ขอเข้าได้ทันทีโดยไม่ต้องใช้ QR หรือรหัส 12 หลัก</translation>
    </message>
</context>
<context>
    <name>Gallery</name>
    <message>
        <source>Home screen</source>
        <translation>หน้าหลัก</translation>
    </message>
    <message>
        <source>Phone, signed out, an update offered</source>
        <translation>โทรศัพท์ ไม่ได้เข้าสู่ระบบ มีอัปเดต</translation>
    </message>
    <message>
        <source>Wide, signed out</source>
        <translation>จอกว้าง ไม่ได้เข้าสู่ระบบ</translation>
    </message>
    <message>
        <source>Phone, own devices and starred VNC devices</source>
        <translation>โทรศัพท์ อุปกรณ์ของตัวเองและอุปกรณ์ VNC ที่ติดดาว</translation>
    </message>
    <message>
        <source>Wide, own devices, starred VNC devices, an update offered</source>
        <translation>จอกว้าง อุปกรณ์ของตัวเอง อุปกรณ์ VNC ที่ติดดาว มีอัปเดต</translation>
    </message>
    <message>
        <source>Wide, a share starting</source>
        <translation>จอกว้าง กำลังเริ่มแชร์</translation>
    </message>
    <message>
        <source>At the first window size, someone asks for control</source>
        <translation>ที่ขนาดหน้าต่างเริ่มต้น มีคนขอควบคุม</translation>
    </message>
    <message>
        <source>Language sheet</source>
        <translation>แผ่นเลือกภาษา</translation>
    </message>
    <message>
        <source>Appearance sheet</source>
        <translation>แผ่นเลือกรูปลักษณ์</translation>
    </message>
    <message>
        <source>My devices page</source>
        <translation>หน้าอุปกรณ์ของฉัน</translation>
    </message>
    <message>
        <source>Every own device</source>
        <translation>อุปกรณ์ของตัวเองทั้งหมด</translation>
    </message>
    <message>
        <source>Phone, an entry without approval noticed</source>
        <translation>โทรศัพท์ มีการแจ้งการเข้าโดยไม่ต้องอนุมัติ</translation>
    </message>
    <message>
        <source>Phone, while sharing</source>
        <translation>มือถือ ขณะแชร์หน้าจอ</translation>
    </message>
    <message>
        <source>Phone, VNC devices saved but none starred</source>
        <translation>มือถือ มีอุปกรณ์ VNC ที่บันทึกไว้แต่ไม่ได้ติดดาว</translation>
    </message>
    <message>
        <source>The code licences, from beside the version</source>
        <translation>สัญญาอนุญาตของโค้ด เปิดจากข้างเวอร์ชัน</translation>
    </message>
</context>
</TS>
