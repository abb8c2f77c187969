<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="th">
<context>
    <name>AccountDialog</name>
    <message>
        <source>Cancel</source>
        <translation>ยกเลิก</translation>
    </message>
</context>
<context>
    <name>AccountScreen</name>
    <message>
        <source>Profile</source>
        <translation>โปรไฟล์</translation>
    </message>
    <message>
        <source>My devices</source>
        <translation>อุปกรณ์ของฉัน</translation>
    </message>
    <message>
        <source>Enter without approval</source>
        <translation>เข้าโดยไม่ต้องอนุมัติ</translation>
    </message>
    <message>
        <source>Entry history</source>
        <translation>ประวัติการเข้า</translation>
    </message>
    <message>
        <source>Devices signed in to this account. With Nivor open, ask them straight away, with no QR or 12-digit code</source>
        <translation>อุปกรณ์ที่ลงชื่อเข้าใช้บัญชีนี้ เมื่อเปิด Nivor ไว้ ขอเข้าได้ทันทีโดยไม่ต้องใช้ QR หรือรหัส 12 หลัก</translation>
    </message>
    <message>
        <source>Entries without approval into this account's devices, for 90 days</source>
        <translation>การเข้าอุปกรณ์ของบัญชีนี้โดยไม่ต้องอนุมัติ ย้อนหลัง 90 วัน</translation>
    </message>
    <message>
        <source>Your name</source>
        <translation>ชื่อของคุณ</translation>
    </message>
    <message>
        <source>The other side sees this name with your device's name.</source>
        <translation>อีกฝ่ายจะเห็นชื่อนี้พร้อมชื่ออุปกรณ์ของคุณ</translation>
    </message>
    <message>
        <source>Delete account?</source>
        <translation>ลบบัญชีไหม</translation>
    </message>
    <message>
        <source>Your account and all its ways to sign in will be deleted and can't be recovered. You can still share your screen without an account.</source>
        <translation>บัญชีและทุกช่องทางลงชื่อเข้าใช้จะถูกลบและกู้คืนไม่ได้ คุณยังแชร์หน้าจอได้โดยไม่ต้องมีบัญชี</translation>
    </message>
    <message>
        <source>Delete account</source>
        <translation>ลบบัญชี</translation>
    </message>
    <message>
        <source>Sign out</source>
        <translation>ออกจากระบบ</translation>
    </message>
    <message>
        <source>Account</source>
        <translation>บัญชี</translation>
    </message>
    <message>
        <source>Try again</source>
        <translation>ลองอีกครั้ง</translation>
    </message>
    <message>
        <source>Change profile photo</source>
        <translation>เปลี่ยนรูปโปรไฟล์</translation>
    </message>
    <message>
        <source>Add a profile photo</source>
        <translation>เพิ่มรูปโปรไฟล์</translation>
    </message>
    <message>
        <source>Shown when you ask to remote a device or share your screen.</source>
        <translation>แสดงเมื่อคุณขอรีโมตอุปกรณ์หรือแชร์หน้าจอ</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>ลบออก</translation>
    </message>
    <message>
        <source>Show my photo to others</source>
        <translation>แสดงรูปของฉันให้ผู้อื่นเห็น</translation>
    </message>
    <message>
        <source>When off, the other side sees only your first letter.</source>
        <translation>เมื่อปิด อีกฝ่ายจะเห็นเพียงอักษรตัวแรกของคุณ</translation>
    </message>
    <message>
        <source>Ways to sign in</source>
        <translation>ช่องทางลงชื่อเข้าใช้</translation>
    </message>
</context>
<context>
    <name>AccountScreens</name>
    <message>
        <source>That picture file is too large. Choose one under %1 MB.</source>
        <translation>ไฟล์รูปภาพนั้นใหญ่เกินไป เลือกไฟล์ที่เล็กกว่า %1 MB</translation>
    </message>
    <message>
        <source>That file is not a picture Nivor can read.</source>
        <translation>ไฟล์นั้นไม่ใช่รูปภาพที่ Nivor อ่านได้</translation>
    </message>
    <message>
        <source>%1 was signed out and %2 no longer lets devices in without approval</source>
        <translation>%1 ถูกนำออกจากระบบ และ %2 ไม่รับอุปกรณ์เข้าโดยไม่ต้องอนุมัติอีกต่อไป</translation>
    </message>
    <message>
        <source>Someone pressed &quot;Not me&quot;</source>
        <translation>มีคนกด &quot;ไม่ใช่ฉัน&quot;</translation>
    </message>
    <message>
        <source>%1 gave 5 wrong codes while asking to enter %2, so the codes are locked for 15 minutes</source>
        <translation>%1 ใส่รหัสผิด 5 ครั้งขณะขอเข้า %2 รหัสจึงถูกล็อกไว้ 15 นาที</translation>
    </message>
    <message>
        <source>Too many wrong authenticator codes</source>
        <translation>ใส่รหัสจากแอปยืนยันตัวตนผิดหลายครั้งเกินไป</translation>
    </message>
    <message>
        <source>%1 gave the password of %2 wrong several times, so %2 is locked for a while</source>
        <translation>%1 ใส่รหัสผ่านของ %2 ผิดหลายครั้ง %2 จึงถูกล็อกไว้ชั่วคราว</translation>
    </message>
    <message>
        <source>Too many wrong passwords</source>
        <translation>ใส่รหัสผ่านผิดหลายครั้งเกินไป</translation>
    </message>
    <message>
        <source>%1 entered %2 with the password and a code from the authenticator app</source>
        <translation>%1 เข้า %2 ด้วยรหัสผ่านและรหัสจากแอปยืนยันตัวตน</translation>
    </message>
    <message>
        <source>A device was entered without approval</source>
        <translation>มีการเข้าอุปกรณ์โดยไม่ต้องอนุมัติ</translation>
    </message>
    <message>
        <source>A device of the account</source>
        <translation>อุปกรณ์หนึ่งของบัญชี</translation>
    </message>
    <message>
        <source>just now</source>
        <translation>เมื่อสักครู่</translation>
    </message>
    <message>
        <source>1 minute ago</source>
        <translation>1 นาทีที่แล้ว</translation>
    </message>
    <message numerus="yes">
        <source>%n minutes ago</source>
        <translation>
            <numerusform>%n นาทีที่แล้ว</numerusform>
        </translation>
    </message>
    <message>
        <source>1 day ago</source>
        <translation>1 วันที่แล้ว</translation>
    </message>
    <message numerus="yes">
        <source>%n days ago</source>
        <translation>
            <numerusform>%n วันที่แล้ว</numerusform>
        </translation>
    </message>
    <message>
        <source>1 hour ago</source>
        <translation>1 ชั่วโมงที่แล้ว</translation>
    </message>
    <message numerus="yes">
        <source>%n hours ago</source>
        <translation>
            <numerusform>%n ชั่วโมงที่แล้ว</numerusform>
        </translation>
    </message>
    <message>
        <source>Mobile number</source>
        <translation>เบอร์มือถือ</translation>
    </message>
    <message>
        <source>Email</source>
        <translation>อีเมล</translation>
    </message>
    <message>
        <source>Too long</source>
        <translation>ยาวเกินไป</translation>
    </message>
    <message>
        <source>A password uses English letters, digits and symbols only. Check whether the keyboard is set to another language.</source>
        <translation>รหัสผ่านใช้ได้เฉพาะตัวอักษรภาษาอังกฤษ ตัวเลข และสัญลักษณ์ ตรวจดูว่าแป้นพิมพ์เป็นภาษาอื่นอยู่หรือไม่</translation>
    </message>
    <message>
        <source>A password is at least 12 characters</source>
        <translation>รหัสผ่านต้องมีอย่างน้อย 12 ตัวอักษร</translation>
    </message>
    <message>
        <source>Use at least 3 of these: small letters, capital letters, digits, symbols</source>
        <translation>ใช้อย่างน้อย 3 อย่าง: ตัวพิมพ์เล็ก ตัวพิมพ์ใหญ่ ตัวเลข สัญลักษณ์</translation>
    </message>
    <message>
        <source>Too easy to guess: avoid runs such as 1234, abcd or aaaa</source>
        <translation>เดาง่ายเกินไป เลี่ยงลำดับอย่าง 1234, abcd หรือ aaaa</translation>
    </message>
    <message>
        <source>Holds a common word such as password or qwerty. Choose something only you would think of.</source>
        <translation>มีคำที่ใช้กันทั่วไปอย่าง password หรือ qwerty เลือกสิ่งที่มีแต่คุณจะนึกถึง</translation>
    </message>
    <message>
        <source>Holds your name, email, phone number or this device's name, which others may know</source>
        <translation>มีชื่อ อีเมล เบอร์โทร หรือชื่ออุปกรณ์นี้ ซึ่งคนอื่นอาจรู้</translation>
    </message>
    <message>
        <source>This computer could not keep it. Try again.</source>
        <translation>คอมพิวเตอร์เครื่องนี้เก็บไว้ไม่ได้ ลองอีกครั้ง</translation>
    </message>
    <message>
        <source>That email address isn't valid</source>
        <translation>ที่อยู่อีเมลนั้นไม่ถูกต้อง</translation>
    </message>
    <message>
        <source>Enter a Thai number like 081 234 5678. For other countries, enter + and the country code, such as +856 20 1234 5678.</source>
        <translation>ใส่เบอร์ไทยแบบ 081 234 5678 สำหรับประเทศอื่น ใส่ + และรหัสประเทศ เช่น +856 20 1234 5678</translation>
    </message>
    <message>
        <source>1 device</source>
        <translation>อุปกรณ์ 1 เครื่อง</translation>
    </message>
    <message numerus="yes">
        <source>%n devices</source>
        <translation>
            <numerusform>อุปกรณ์ %n เครื่อง</numerusform>
        </translation>
    </message>
    <message>
        <source>On</source>
        <translation>เปิด</translation>
    </message>
    <message>
        <source>Off</source>
        <translation>ปิด</translation>
    </message>
    <message>
        <source>Couldn't load your account</source>
        <translation>โหลดบัญชีของคุณไม่ได้</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>เปิดอยู่</translation>
    </message>
    <message>
        <source>Last active %1</source>
        <translation>ใช้งานล่าสุด %1</translation>
    </message>
    <message>
        <source>Cannot be remoted</source>
        <translation>รีโมตไม่ได้</translation>
    </message>
    <message>
        <source>Entered</source>
        <translation>เข้าแล้ว</translation>
    </message>
    <message>
        <source>Entered for %1 min</source>
        <translation>เข้าอยู่ %1 นาที</translation>
    </message>
    <message>
        <source>Wrong password</source>
        <translation>รหัสผ่านผิด</translation>
    </message>
    <message>
        <source>Wrong passwords; the device locked</source>
        <translation>รหัสผ่านผิดหลายครั้ง อุปกรณ์ล็อกแล้ว</translation>
    </message>
    <message>
        <source>Wrong authenticator code</source>
        <translation>รหัสจากแอปยืนยันตัวตนผิด</translation>
    </message>
    <message>
        <source>5 wrong authenticator codes; locked 15 minutes</source>
        <translation>รหัสยืนยันตัวตนผิด 5 ครั้ง ล็อก 15 นาที</translation>
    </message>
    <message>
        <source>Got in with the code; the device has not confirmed</source>
        <translation>เข้าด้วยรหัสแล้ว แต่อุปกรณ์ยังไม่ยืนยัน</translation>
    </message>
    <message>
        <source>Couldn't read the history</source>
        <translation>อ่านประวัติไม่ได้</translation>
    </message>
    <message>
        <source>Done. Set a new password on that device before turning it on again, and if you think someone has your authenticator app, contact %1 to reset it.</source>
        <translation>เรียบร้อย ตั้งรหัสผ่านใหม่บนอุปกรณ์นั้นก่อนเปิดใช้อีกครั้ง และถ้าคิดว่ามีคนมีแอปยืนยันตัวตนของคุณ ติดต่อ %1 เพื่อรีเซ็ต</translation>
    </message>
    <message>
        <source>allow entering this computer without approval</source>
        <translation>อนุญาตให้เข้าคอมพิวเตอร์เครื่องนี้โดยไม่ต้องอนุมัติ</translation>
    </message>
    <message>
        <source>The check did not pass, so nothing changed</source>
        <translation>การตรวจสอบไม่ผ่าน จึงไม่มีอะไรเปลี่ยน</translation>
    </message>
    <message>
        <source>The two do not match</source>
        <translation>สองช่องไม่ตรงกัน</translation>
    </message>
    <message>
        <source>Signs in by itself after starting</source>
        <translation>เข้าสู่ระบบเองหลังเปิดเครื่อง</translation>
    </message>
    <message>
        <source>Disk encryption off</source>
        <translation>ปิดการเข้ารหัสดิสก์</translation>
    </message>
    <message>
        <source>Starts by itself when power returns</source>
        <translation>เปิดเครื่องเองเมื่อไฟกลับมา</translation>
    </message>
    <message>
        <source>In the login screen's settings (on GNOME: Settings, Users, Automatic Login), turn on automatic login for your account. Nivor then starts by itself, and you can enter from your other devices.</source>
        <translation>ในการตั้งค่าของหน้าจอเข้าสู่ระบบ (บน GNOME: การตั้งค่า ผู้ใช้ เข้าระบบอัตโนมัติ) เปิดการเข้าสู่ระบบอัตโนมัติให้บัญชีของคุณ จากนั้น Nivor จะเปิดเอง และคุณเข้ามาจากอุปกรณ์อื่นได้</translation>
    </message>
    <message>
        <source>With an encrypted disk, the computer waits for its passphrase before it starts, so it cannot sign in by itself.</source>
        <translation>เมื่อดิสก์ถูกเข้ารหัส คอมพิวเตอร์จะรอรหัสผ่านของดิสก์ก่อนเริ่มทำงาน จึงเข้าสู่ระบบเองไม่ได้</translation>
    </message>
    <message>
        <source>In the computer's firmware setup (BIOS or UEFI), turn on starting after a power loss, often called &quot;Restore on AC power loss&quot;. Without it, someone presses the power button. Nivor cannot read this setting.</source>
        <translation>ในการตั้งค่าเฟิร์มแวร์ของคอมพิวเตอร์ (BIOS หรือ UEFI) เปิดการเริ่มทำงานหลังไฟดับ ซึ่งมักเรียกว่า &quot;Restore on AC power loss&quot; ถ้าไม่เปิด ต้องมีคนกดปุ่มเปิดเครื่อง Nivor อ่านค่านี้ไม่ได้</translation>
    </message>
</context>
<context>
    <name>AuthenticatorCard</name>
    <message>
        <source>Authenticator app</source>
        <translation>แอปยืนยันตัวตน</translation>
    </message>
    <message>
        <source>Set up</source>
        <translation>ตั้งค่าแล้ว</translation>
    </message>
    <message>
        <source>Not set up</source>
        <translation>ยังไม่ได้ตั้งค่า</translation>
    </message>
    <message>
        <source>Entering one of your devices without approval asks for its password and a 6-digit code from an app such as Google Authenticator or Microsoft Authenticator, so a stolen sign-in code is not enough. One app serves all your devices.</source>
        <translation>การเข้าอุปกรณ์ของคุณโดยไม่ต้องอนุมัติต้องใช้รหัสผ่านของอุปกรณ์นั้นและรหัส 6 หลักจากแอปอย่าง Google Authenticator หรือ Microsoft Authenticator รหัสลงชื่อเข้าใช้ที่ถูกขโมยจึงไม่พอ แอปเดียวใช้ได้กับทุกอุปกรณ์ของคุณ</translation>
    </message>
    <message>
        <source>Set up authenticator app</source>
        <translation>ตั้งค่าแอปยืนยันตัวตน</translation>
    </message>
    <message>
        <source>Lost the phone with the app? Contact Nivor support at %1. Only our staff can reset it, after checking it is you.</source>
        <translation>โทรศัพท์ที่มีแอปหาย ติดต่อฝ่ายช่วยเหลือ Nivor ที่ %1 เฉพาะเจ้าหน้าที่ของเราเท่านั้นที่รีเซ็ตได้ หลังตรวจสอบว่าเป็นคุณ</translation>
    </message>
</context>
<context>
    <name>EntryHistorySection</name>
    <message>
        <source>Nivor will sign %1 out, end any session it has open, and stop %2 letting devices in without approval. Then set a new password on %2 before turning it on again.</source>
        <translation>Nivor จะนำ %1 ออกจากระบบ ปิดเซสชันที่เปิดอยู่ และหยุดให้ %2 รับอุปกรณ์เข้าโดยไม่ต้องอนุมัติ จากนั้นตั้งรหัสผ่านใหม่บน %2 ก่อนเปิดใช้อีกครั้ง</translation>
    </message>
    <message>
        <source>This wasn't you?</source>
        <translation>นี่ไม่ใช่คุณใช่ไหม</translation>
    </message>
    <message>
        <source>Yes, not me</source>
        <translation>ใช่ ไม่ใช่ฉัน</translation>
    </message>
    <message>
        <source>Delete all history?</source>
        <translation>ลบประวัติทั้งหมดไหม</translation>
    </message>
    <message>
        <source>Delete this entry?</source>
        <translation>ลบรายการนี้ไหม</translation>
    </message>
    <message>
        <source>Enter the 6-digit code from your authenticator app. The account's owner gets an email whenever history is deleted. Entries of the last 24 hours, and sessions still open, stay.</source>
        <translation>ใส่รหัส 6 หลักจากแอปยืนยันตัวตน เจ้าของบัญชีจะได้รับอีเมลทุกครั้งที่มีการลบประวัติ รายการใน 24 ชั่วโมงล่าสุดและเซสชันที่ยังเปิดอยู่จะไม่ถูกลบ</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>ลบ</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>ยกเลิก</translation>
    </message>
    <message>
        <source>Try again</source>
        <translation>ลองอีกครั้ง</translation>
    </message>
    <message>
        <source>No entries without approval yet</source>
        <translation>ยังไม่มีการเข้าโดยไม่ต้องอนุมัติ</translation>
    </message>
    <message>
        <source>Marked as not me</source>
        <translation>ทำเครื่องหมายว่าไม่ใช่ฉันแล้ว</translation>
    </message>
    <message>
        <source>Not me</source>
        <translation>ไม่ใช่ฉัน</translation>
    </message>
    <message>
        <source>Delete all history</source>
        <translation>ลบประวัติทั้งหมด</translation>
    </message>
</context>
<context>
    <name>Gallery</name>
    <message>
        <source>Disowned: the banner goes, the advice stays 10 seconds</source>
        <translation>ปฏิเสธแล้ว: แถบแจ้งเตือนหายไป คำแนะนำแสดงอยู่ 10 วินาที</translation>
    </message>
    <message>
        <source>&quot;Not me&quot; asks first</source>
        <translation>&quot;ไม่ใช่ฉัน&quot; ถามก่อน</translation>
    </message>
    <message>
        <source>Someone disowned an entry: no &quot;Not me&quot; button</source>
        <translation>มีคนปฏิเสธการเข้า: ไม่มีปุ่ม &quot;ไม่ใช่ฉัน&quot;</translation>
    </message>
    <message>
        <source>Authenticator codes locked</source>
        <translation>รหัสจากแอปยืนยันตัวตนถูกล็อก</translation>
    </message>
    <message>
        <source>A device was entered without approval</source>
        <translation>มีการเข้าอุปกรณ์โดยไม่ต้องอนุมัติ</translation>
    </message>
    <message>
        <source>Entry notice</source>
        <translation>การแจ้งเตือนการเข้า</translation>
    </message>
    <message>
        <source>A picked photo file that is too large</source>
        <translation>ไฟล์รูปที่เลือกใหญ่เกินไป</translation>
    </message>
    <message>
        <source>A profile photo is kept</source>
        <translation>มีรูปโปรไฟล์อยู่แล้ว</translation>
    </message>
    <message>
        <source>Sign in</source>
        <translation>ลงชื่อเข้าใช้</translation>
    </message>
    <message>
        <source>Every way in, after a signed-out session</source>
        <translation>ทุกช่องทาง หลังเซสชันถูกออกจากระบบ</translation>
    </message>
    <message>
        <source>Email only, with a refused address</source>
        <translation>อีเมลเท่านั้น พร้อมที่อยู่ที่ถูกปฏิเสธ</translation>
    </message>
    <message>
        <source>No way in offered</source>
        <translation>ไม่มีช่องทางให้เข้า</translation>
    </message>
    <message>
        <source>Sign-in code</source>
        <translation>รหัสลงชื่อเข้าใช้</translation>
    </message>
    <message>
        <source>Waiting before a new code</source>
        <translation>รอก่อนขอรหัสใหม่</translation>
    </message>
    <message>
        <source>A new code may be sent; a wrong code</source>
        <translation>ส่งรหัสใหม่ได้ รหัสผิด</translation>
    </message>
    <message>
        <source>Account</source>
        <translation>บัญชี</translation>
    </message>
    <message>
        <source>Wide: the profile</source>
        <translation>จอกว้าง: โปรไฟล์</translation>
    </message>
    <message>
        <source>Narrow: the section list</source>
        <translation>จอแคบ: รายการหัวข้อ</translation>
    </message>
    <message>
        <source>The account could not be read</source>
        <translation>อ่านบัญชีไม่ได้</translation>
    </message>
    <message>
        <source>Deleting asks first</source>
        <translation>ถามก่อนลบ</translation>
    </message>
    <message>
        <source>Wide: own devices</source>
        <translation>จอกว้าง: อุปกรณ์ของตัวเอง</translation>
    </message>
    <message>
        <source>My devices</source>
        <translation>อุปกรณ์ของฉัน</translation>
    </message>
    <message>
        <source>This device, a remotable one, a phone and an offline one</source>
        <translation>อุปกรณ์นี้ เครื่องที่รีโมตได้ โทรศัพท์ และเครื่องที่ออฟไลน์</translation>
    </message>
    <message>
        <source>Signing a device out asks first</source>
        <translation>ถามก่อนนำอุปกรณ์ออกจากระบบ</translation>
    </message>
    <message>
        <source>Enter without approval</source>
        <translation>เข้าโดยไม่ต้องอนุมัติ</translation>
    </message>
    <message>
        <source>Off, authenticator not set up</source>
        <translation>ปิด ยังไม่ได้ตั้งค่าแอปยืนยันตัวตน</translation>
    </message>
    <message>
        <source>On, authenticator set up</source>
        <translation>เปิด ตั้งค่าแอปยืนยันตัวตนแล้ว</translation>
    </message>
    <message>
        <source>Turned off for a stronger password</source>
        <translation>ปิดไว้เพื่อใช้รหัสผ่านที่แข็งแรงขึ้น</translation>
    </message>
    <message>
        <source>Set a password</source>
        <translation>ตั้งรหัสผ่าน</translation>
    </message>
    <message>
        <source>The authenticator is set up first</source>
        <translation>ตั้งค่าแอปยืนยันตัวตนก่อน</translation>
    </message>
    <message>
        <source>At the first window size, the authenticator not yet set up</source>
        <translation>ที่ขนาดหน้าต่างเริ่มต้น ยังไม่ได้ตั้งค่าแอปยืนยันตัวตน</translation>
    </message>
    <message>
        <source>A short password, and two that differ</source>
        <translation>รหัสผ่านสั้น และสองช่องไม่ตรงกัน</translation>
    </message>
    <message>
        <source>Set up authenticator app</source>
        <translation>ตั้งค่าแอปยืนยันตัวตน</translation>
    </message>
    <message>
        <source>A code the service refused</source>
        <translation>รหัสที่บริการปฏิเสธ</translation>
    </message>
    <message>
        <source>Entry history</source>
        <translation>ประวัติการเข้า</translation>
    </message>
    <message>
        <source>Entered, refused and disowned entries</source>
        <translation>การเข้าที่สำเร็จ ถูกปฏิเสธ และไม่ใช่ฉัน</translation>
    </message>
    <message>
        <source>No entries yet</source>
        <translation>ยังไม่มีรายการ</translation>
    </message>
    <message>
        <source>Deleting needs an authenticator code</source>
        <translation>การลบต้องใช้รหัสยืนยันตัวตน</translation>
    </message>
    <message>
        <source>While the ways in load</source>
        <translation>ระหว่างโหลดวิธีเข้าสู่ระบบ</translation>
    </message>
    <message>
        <source>One way in only</source>
        <translation>มีวิธีเข้าสู่ระบบวิธีเดียว</translation>
    </message>
    <message>
        <source>A mobile number the service refused</source>
        <translation>เบอร์มือถือที่บริการไม่รับ</translation>
    </message>
    <message>
        <source>Heard-from question</source>
        <translation>คำถามว่ารู้จักจากที่ไหน</translation>
    </message>
    <message>
        <source>Asked once after an account is made</source>
        <translation>ถามครั้งเดียวหลังสร้างบัญชี</translation>
    </message>
    <message>
        <source>Renaming a device</source>
        <translation>การเปลี่ยนชื่ออุปกรณ์</translation>
    </message>
    <message>
        <source>On, but this session cannot take input</source>
        <translation>เปิดอยู่ แต่เซสชันนี้รับการควบคุมไม่ได้</translation>
    </message>
    <message>
        <source>Ready, not ready and unknown readiness</source>
        <translation>ความพร้อม: พร้อม ไม่พร้อม และไม่ทราบ</translation>
    </message>
    <message>
        <source>A Wayland session: neither the screen nor input</source>
        <translation>เซสชัน Wayland: ไม่ได้ทั้งหน้าจอและการควบคุม</translation>
    </message>
    <message>
        <source>Waiting for the setup key</source>
        <translation>กำลังรอรหัสตั้งค่า</translation>
    </message>
    <message>
        <source>The setup key could not be had</source>
        <translation>รับรหัสตั้งค่าไม่ได้</translation>
    </message>
</context>
<context>
    <name>MyDevicesList</name>
    <message>
        <source>Device name</source>
        <translation>ชื่ออุปกรณ์</translation>
    </message>
    <message>
        <source>Your other devices and the people you connect with see this name.</source>
        <translation>อุปกรณ์อื่นของคุณและคนที่คุณเชื่อมต่อด้วยจะเห็นชื่อนี้</translation>
    </message>
    <message>
        <source>Sign %1 out?</source>
        <translation>นำ %1 ออกจากระบบไหม</translation>
    </message>
    <message>
        <source>That device must sign in again before it can remote or be asked.</source>
        <translation>อุปกรณ์นั้นต้องลงชื่อเข้าใช้ใหม่ก่อนจึงจะรีโมตหรือถูกขอเข้าได้</translation>
    </message>
    <message>
        <source>Sign out</source>
        <translation>ออกจากระบบ</translation>
    </message>
    <message>
        <source>Try again</source>
        <translation>ลองอีกครั้ง</translation>
    </message>
    <message>
        <source>%1 · this device</source>
        <translation>%1 · อุปกรณ์นี้</translation>
    </message>
    <message>
        <source>Can ask to join, but cannot be remoted</source>
        <translation>ขอเข้าร่วมได้ แต่ถูกรีโมตไม่ได้</translation>
    </message>
    <message>
        <source>Your other devices can ask while Nivor stays open</source>
        <translation>อุปกรณ์อื่นของคุณขอเข้าได้ขณะที่ Nivor เปิดอยู่</translation>
    </message>
    <message>
        <source>Rename</source>
        <translation>เปลี่ยนชื่อ</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>รหัสผ่าน</translation>
    </message>
    <message>
        <source>Options</source>
        <translation>ตัวเลือก</translation>
    </message>
    <message>
        <source>Ask to join (someone must approve)</source>
        <translation>ขอเข้าร่วม (ต้องมีคนอนุมัติ)</translation>
    </message>
    <message>
        <source>Enter with password</source>
        <translation>เข้าด้วยรหัสผ่าน</translation>
    </message>
    <message>
        <source>Ask for approval instead</source>
        <translation>ขออนุมัติแทน</translation>
    </message>
    <message>
        <source>Tap ⋮ to sign that device out</source>
        <translation>แตะ ⋮ เพื่อนำอุปกรณ์นั้นออกจากระบบ</translation>
    </message>
    <message>
        <source>No other device is signed in to this account.</source>
        <translation>ไม่มีอุปกรณ์อื่นลงชื่อเข้าใช้บัญชีนี้</translation>
    </message>
</context>
<context>
    <name>SignInCodeScreen</name>
    <message>
        <source>Enter the code</source>
        <translation>ใส่รหัส</translation>
    </message>
    <message>
        <source>We sent a 6-digit code to %1</source>
        <translation>เราส่งรหัส 6 หลักไปที่ %1 แล้ว</translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation>ยืนยัน</translation>
    </message>
    <message>
        <source>Didn't get the code? Send again in %1</source>
        <translation>ไม่ได้รับรหัส ส่งอีกครั้งได้ใน %1</translation>
    </message>
    <message>
        <source>Send a new code</source>
        <translation>ส่งรหัสใหม่</translation>
    </message>
</context>
<context>
    <name>SignInScreen</name>
    <message>
        <source>Sign in or sign up</source>
        <translation>ลงชื่อเข้าใช้หรือสมัคร</translation>
    </message>
    <message>
        <source>No account yet? One is made for you, with no password to set.</source>
        <translation>ยังไม่มีบัญชี ระบบจะสร้างให้คุณโดยไม่ต้องตั้งรหัสผ่าน</translation>
    </message>
    <message>
        <source>Signing in isn't available right now. Try again later.</source>
        <translation>ตอนนี้ยังลงชื่อเข้าใช้ไม่ได้ ลองใหม่ภายหลัง</translation>
    </message>
    <message>
        <source>Continue with LINE</source>
        <translation>ดำเนินการต่อด้วย LINE</translation>
    </message>
    <message>
        <source>Continue with Google</source>
        <translation>ดำเนินการต่อด้วย Google</translation>
    </message>
    <message>
        <source>or</source>
        <translation>หรือ</translation>
    </message>
    <message>
        <source>Mobile number</source>
        <translation>เบอร์มือถือ</translation>
    </message>
    <message>
        <source>Email</source>
        <translation>อีเมล</translation>
    </message>
    <message>
        <source>name@example.com</source>
        <translation>name@example.com</translation>
    </message>
    <message>
        <source>08X XXX XXXX or +country code</source>
        <translation>08X XXX XXXX หรือ +รหัสประเทศ</translation>
    </message>
    <message>
        <source>Send code</source>
        <translation>ส่งรหัส</translation>
    </message>
    <message>
        <source>Get help without signing in</source>
        <translation>ขอความช่วยเหลือโดยไม่ต้องลงชื่อเข้าใช้</translation>
    </message>
</context>
<context>
    <name>TotpSetupCard</name>
    <message>
        <source>Setup key copied</source>
        <translation>คัดลอกคีย์ตั้งค่าแล้ว</translation>
    </message>
    <message>
        <source>Check again</source>
        <translation>ตรวจสอบอีกครั้ง</translation>
    </message>
    <message>
        <source>In Google Authenticator or Microsoft Authenticator, add an account and scan this code.</source>
        <translation>ใน Google Authenticator หรือ Microsoft Authenticator ให้เพิ่มบัญชีแล้วสแกนโค้ดนี้</translation>
    </message>
    <message>
        <source>On this phone? Type this setup key in the app instead (time based):</source>
        <translation>อยู่บนโทรศัพท์เครื่องนี้ใช่ไหม พิมพ์คีย์ตั้งค่านี้ในแอปแทน (แบบอิงเวลา):</translation>
    </message>
    <message>
        <source>Copy setup key</source>
        <translation>คัดลอกคีย์ตั้งค่า</translation>
    </message>
    <message>
        <source>The 6-digit code the app shows</source>
        <translation>รหัส 6 หลักที่แอปแสดง</translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation>ยืนยัน</translation>
    </message>
</context>
<context>
    <name>TotpSetupScreen</name>
    <message>
        <source>Set up authenticator app</source>
        <translation>ตั้งค่าแอปยืนยันตัวตน</translation>
    </message>
    <message>
        <source>Entering one of your devices without approval asks for its password and a 6-digit code from an app such as Google Authenticator or Microsoft Authenticator, so a stolen sign-in code is not enough. One app serves all your devices.</source>
        <translation>การเข้าอุปกรณ์ของคุณโดยไม่ต้องอนุมัติต้องใช้รหัสผ่านของอุปกรณ์นั้นและรหัส 6 หลักจากแอปอย่าง Google Authenticator หรือ Microsoft Authenticator รหัสลงชื่อเข้าใช้ที่ถูกขโมยจึงไม่พอ แอปเดียวใช้ได้กับทุกอุปกรณ์ของคุณ</translation>
    </message>
    <message>
        <source>Authenticator app set up</source>
        <translation>ตั้งค่าแอปยืนยันตัวตนแล้ว</translation>
    </message>
</context>
<context>
    <name>UnattendedSection</name>
    <message>
        <source>Let my devices in by themselves</source>
        <translation>ให้อุปกรณ์ของฉันเข้าได้เอง</translation>
    </message>
    <message>
        <source>Your other devices on this account enter with the password and your authenticator code, with nobody approving</source>
        <translation>อุปกรณ์อื่นในบัญชีนี้เข้าได้ด้วยรหัสผ่านและรหัสจากแอปยืนยันตัวตน โดยไม่ต้องมีใครอนุมัติ</translation>
    </message>
    <message>
        <source>Entering without approval was turned off here: Nivor now asks for a stronger password and a code from your authenticator app. Set a new password to turn it on again.</source>
        <translation>การเข้าโดยไม่ต้องอนุมัติถูกปิดที่นี่ เพราะตอนนี้ Nivor ต้องการรหัสผ่านที่แข็งแรงขึ้นและรหัสจากแอปยืนยันตัวตน ตั้งรหัสผ่านใหม่เพื่อเปิดใช้อีกครั้ง</translation>
    </message>
    <message>
        <source>On</source>
        <translation>เปิด</translation>
    </message>
    <message>
        <source>Off</source>
        <translation>ปิด</translation>
    </message>
    <message>
        <source>Your other devices on this account can enter this computer with a password set here and a code from your authenticator app, even with nobody at it. Nivor must be open and the computer unlocked. You get an email each time.</source>
        <translation>อุปกรณ์อื่นในบัญชีนี้เข้าคอมพิวเตอร์เครื่องนี้ได้ด้วยรหัสผ่านที่ตั้งไว้ที่นี่และรหัสจากแอปยืนยันตัวตน แม้ไม่มีใครอยู่หน้าเครื่อง ต้องเปิด Nivor ไว้และคอมพิวเตอร์ต้องไม่ล็อก คุณจะได้รับอีเมลทุกครั้ง</translation>
    </message>
    <message>
        <source>Share the clipboard when entered with the password</source>
        <translation>แชร์คลิปบอร์ดเมื่อมีการเข้าด้วยรหัสผ่าน</translation>
    </message>
    <message>
        <source>Nobody is here to turn it on during such a session. Shares by QR or code still start with it off.</source>
        <translation>ระหว่างเซสชันแบบนี้ไม่มีใครอยู่เปิดให้ การแชร์ด้วย QR หรือรหัสยังเริ่มแบบปิดไว้</translation>
    </message>
    <message>
        <source>Change password</source>
        <translation>เปลี่ยนรหัสผ่าน</translation>
    </message>
    <message>
        <source>Entering without approval is on, but this session is not ready for everything below. Until it is, whoever enters with the password cannot see the screen, or can only view it.</source>
        <translation>การเข้าโดยไม่ต้องอนุมัติเปิดอยู่ แต่เซสชันนี้ยังไม่พร้อมทุกอย่างด้านล่าง จนกว่าจะพร้อม ผู้ที่เข้ามาด้วยรหัสผ่านจะมองไม่เห็นหน้าจอ หรือดูได้อย่างเดียว</translation>
    </message>
    <message>
        <source>Nivor checks again when you come back to it.</source>
        <translation>Nivor จะตรวจสอบอีกครั้งเมื่อคุณกลับมา</translation>
    </message>
</context>
<context>
    <name>UnattendedSetupScreen</name>
    <message>
        <source>Set a password</source>
        <translation>ตั้งรหัสผ่าน</translation>
    </message>
    <message>
        <source>It stays on this computer only, and is used only here. Entering also needs a code from your authenticator app.</source>
        <translation>รหัสผ่านอยู่บนคอมพิวเตอร์เครื่องนี้เท่านั้นและใช้ที่นี่เท่านั้น การเข้ายังต้องใช้รหัสจากแอปยืนยันตัวตนด้วย</translation>
    </message>
    <message>
        <source>Check again</source>
        <translation>ตรวจสอบอีกครั้ง</translation>
    </message>
    <message>
        <source>First set up the account's authenticator app. It is done once for all your devices.</source>
        <translation>ตั้งค่าแอปยืนยันตัวตนของบัญชีก่อน ทำครั้งเดียวใช้ได้กับทุกอุปกรณ์</translation>
    </message>
    <message>
        <source>Password, at least 12 characters</source>
        <translation>รหัสผ่าน อย่างน้อย 12 ตัวอักษร</translation>
    </message>
    <message>
        <source>At least 12 characters, with 3 of these 4: small letters, capital letters, digits, symbols. Not a common word, your name, email or phone number, or an easy run such as 1234 or aaaa.</source>
        <translation>อย่างน้อย 12 ตัวอักษร มี 3 ใน 4 อย่างนี้: ตัวพิมพ์เล็ก ตัวพิมพ์ใหญ่ ตัวเลข สัญลักษณ์ ไม่ใช่คำทั่วไป ชื่อ อีเมล เบอร์โทรของคุณ หรือลำดับง่าย ๆ อย่าง 1234 หรือ aaaa</translation>
    </message>
    <message>
        <source>Type it again</source>
        <translation>พิมพ์อีกครั้ง</translation>
    </message>
    <message>
        <source>The two do not match</source>
        <translation>สองช่องไม่ตรงกัน</translation>
    </message>
    <message>
        <source>Turn on</source>
        <translation>เปิดใช้</translation>
    </message>
    <message>
        <source>Whoever enters with the password must see this screen and use its mouse and keyboard, with nobody here to allow it. Both must be ready before saving.</source>
        <translation>ผู้ที่เข้ามาด้วยรหัสผ่านต้องเห็นหน้าจอนี้และใช้เมาส์กับคีย์บอร์ดได้ โดยไม่มีใครอยู่อนุญาต ทั้งสองอย่างต้องพร้อมก่อนบันทึก</translation>
    </message>
</context>
<context>
    <name>DisownEntryDialog</name>
    <message>
        <source>Yes, not me</source>
        <translation>ใช่ ไม่ใช่ฉัน</translation>
    </message>
    <message>
        <source>Nivor will sign %1 out, end any session it has open, and stop %2 letting devices in without approval. Then set a new password on %2 before turning it on again.</source>
        <translation>Nivor จะนำ %1 ออกจากระบบ ปิดเซสชันที่เปิดอยู่ และหยุดให้ %2 รับอุปกรณ์เข้าโดยไม่ต้องอนุมัติ จากนั้นตั้งรหัสผ่านใหม่บน %2 ก่อนเปิดใช้อีกครั้ง</translation>
    </message>
    <message>
        <source>This wasn't you?</source>
        <translation>นี่ไม่ใช่คุณใช่ไหม</translation>
    </message>
</context>
<context>
    <name>EntryNoticeBanner</name>
    <message>
        <source>Close</source>
        <translation>ปิด</translation>
    </message>
    <message>
        <source>See history</source>
        <translation>ดูประวัติ</translation>
    </message>
    <message>
        <source>Not me</source>
        <translation>ไม่ใช่ฉัน</translation>
    </message>
</context>
<context>
    <name>ReadinessRow</name>
    <message>
        <source>Ready</source>
        <translation>พร้อม</translation>
    </message>
    <message>
        <source>Open settings</source>
        <translation>เปิดการตั้งค่า</translation>
    </message>
</context>
<context>
    <name>ReadinessCard</name>
    <message>
        <source>Reachable after a power cut</source>
        <translation>เข้าถึงได้หลังไฟดับ</translation>
    </message>
    <message>
        <source>When every item is ready, someone only has to press the power button after a power cut or restart, and you can enter this computer with its password and your authenticator code from your other devices.</source>
        <translation>เมื่อทุกรายการพร้อม หลังไฟดับหรือรีสตาร์ต แค่มีคนกดปุ่มเปิดเครื่อง คุณก็เข้าคอมพิวเตอร์นี้จากอุปกรณ์อื่นได้ด้วยรหัสผ่านและรหัสจากแอปยืนยันตัวตน</translation>
    </message>
    <message>
        <source>Check again</source>
        <translation>ตรวจสอบอีกครั้ง</translation>
    </message>
</context>
<context>
    <name>PermissionsCard</name>
    <message>
        <source>Allowed</source>
        <translation>อนุญาตแล้ว</translation>
    </message>
    <message>
        <source>Allow</source>
        <translation>อนุญาต</translation>
    </message>
    <message>
        <source>This computer must allow</source>
        <translation>คอมพิวเตอร์นี้ต้องอนุญาต</translation>
    </message>
    <message>
        <source>Seeing the screen</source>
        <translation>การเห็นหน้าจอ</translation>
    </message>
    <message>
        <source>To see this screen</source>
        <translation>เพื่อเห็นหน้าจอนี้</translation>
    </message>
    <message>
        <source>Mouse and keyboard</source>
        <translation>เมาส์และคีย์บอร์ด</translation>
    </message>
    <message>
        <source>To use the mouse and keyboard</source>
        <translation>เพื่อใช้เมาส์และคีย์บอร์ด</translation>
    </message>
</context>
</TS>
