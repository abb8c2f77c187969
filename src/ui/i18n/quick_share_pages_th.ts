<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="th">
<context>
    <name>ClipboardSwitchCard</name>
    <message>
        <source>Share the clipboard</source>
        <translation>แชร์คลิปบอร์ด</translation>
    </message>
    <message>
        <source>Text copied on this device reaches the requester, and theirs reaches this device. Copied text may include passwords or sensitive information</source>
        <translation>ข้อความที่คัดลอกบนอุปกรณ์นี้จะไปถึงผู้ขอ และข้อความของเขาจะมาถึงอุปกรณ์นี้ ข้อความที่คัดลอกอาจมีรหัสผ่านหรือข้อมูลสำคัญ</translation>
    </message>
</context>
<context>
    <name>CommonTexts</name>
    <message>
        <source>This link or code doesn&apos;t work. Ask the other device for a new one.</source>
        <translation>ลิงก์หรือรหัสนี้ใช้ไม่ได้ ขอลิงก์หรือรหัสใหม่จากอีกอุปกรณ์</translation>
    </message>
    <message>
        <source>This device has another request. Try again.</source>
        <translation>อุปกรณ์นี้มีคำขออื่นอยู่ ลองอีกครั้ง</translation>
    </message>
    <message>
        <source>Sign in first</source>
        <translation>ลงชื่อเข้าใช้ก่อน</translation>
    </message>
    <message>
        <source>Too many tries. Wait a moment and try again.</source>
        <translation>ลองหลายครั้งเกินไป รอสักครู่แล้วลองอีกครั้ง</translation>
    </message>
    <message>
        <source>Update the app first</source>
        <translation>อัปเดตแอปก่อน</translation>
    </message>
    <message>
        <source>The sharer declined the request</source>
        <translation>ผู้แชร์ปฏิเสธคำขอ</translation>
    </message>
    <message>
        <source>The other side left</source>
        <translation>อีกฝ่ายออกไปแล้ว</translation>
    </message>
    <message>
        <source>Couldn&apos;t connect. Check the internet and try again.</source>
        <translation>เชื่อมต่อไม่ได้ ตรวจสอบอินเทอร์เน็ตแล้วลองอีกครั้ง</translation>
    </message>
    <message>
        <source>The link or code isn&apos;t valid</source>
        <translation>ลิงก์หรือรหัสไม่ถูกต้อง</translation>
    </message>
    <message>
        <source>This link and code were cancelled. You can make new ones.</source>
        <translation>ลิงก์และรหัสนี้ถูกยกเลิกแล้ว คุณสร้างใหม่ได้</translation>
    </message>
    <message>
        <source>The other side couldn&apos;t see the picture, so sharing stopped</source>
        <translation>อีกฝ่ายมองไม่เห็นภาพ จึงหยุดการแชร์</translation>
    </message>
    <message>
        <source>Cancelled</source>
        <translation>ยกเลิกแล้ว</translation>
    </message>
    <message>
        <source>Couldn&apos;t reach the server. Check the internet and try again.</source>
        <translation>ติดต่อเซิร์ฟเวอร์ไม่ได้ ตรวจสอบอินเทอร์เน็ตแล้วลองอีกครั้ง</translation>
    </message>
    <message>
        <source>Something went wrong. Try again.</source>
        <translation>เกิดข้อผิดพลาด ลองอีกครั้ง</translation>
    </message>
    <message>
        <source>The other side was away from Nivor too long, so the connection ended</source>
        <translation>อีกฝ่ายออกจาก Nivor นานเกินไป การเชื่อมต่อจึงสิ้นสุด</translation>
    </message>
    <message>
        <source>The remote session dropped because you were away from Nivor too long</source>
        <translation>เซสชันระยะไกลหลุดเพราะคุณออกจาก Nivor นานเกินไป</translation>
    </message>
    <message>
        <source>Nivor could not capture this screen, so sharing stopped. Share again; if it keeps happening, restart this computer</source>
        <translation>Nivor จับภาพหน้าจอนี้ไม่ได้ จึงหยุดการแชร์ แชร์อีกครั้ง ถ้ายังเกิดซ้ำ ให้รีสตาร์ทคอมพิวเตอร์เครื่องนี้</translation>
    </message>
    <message>
        <source>The other side could not capture its screen, so the connection ended. Ask again</source>
        <translation>อีกฝ่ายจับภาพหน้าจอของตนไม่ได้ การเชื่อมต่อจึงสิ้นสุด ขออีกครั้ง</translation>
    </message>
    <message>
        <source>This device ended the connection to install a Nivor update</source>
        <translation>อุปกรณ์นี้ปิดการเชื่อมต่อเพื่อติดตั้งอัปเดต Nivor</translation>
    </message>
    <message>
        <source>The other device is installing a Nivor update and opens Nivor again by itself. Once it shows as online in My devices, connect again</source>
        <translation>อีกอุปกรณ์กำลังติดตั้งอัปเดต Nivor และจะเปิด Nivor อีกครั้งเอง เมื่อแสดงว่าออนไลน์ในอุปกรณ์ของฉันแล้ว ให้เชื่อมต่ออีกครั้ง</translation>
    </message>
    <message>
        <source>Wrong password</source>
        <translation>รหัสผ่านไม่ถูกต้อง</translation>
    </message>
    <message>
        <source>Too many wrong tries. Try again later.</source>
        <translation>ใส่ผิดหลายครั้งเกินไป ลองใหม่ภายหลัง</translation>
    </message>
    <message>
        <source>Someone of this account said this entry was not them, so it was ended.</source>
        <translation>มีคนในบัญชีนี้แจ้งว่าการเข้านี้ไม่ใช่เขา จึงถูกยุติแล้ว</translation>
    </message>
    <message>
        <source>Computer</source>
        <translation>คอมพิวเตอร์</translation>
    </message>
    <message>
        <source>Phone or tablet</source>
        <translation>มือถือหรือแท็บเล็ต</translation>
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
</context>
<context>
    <name>Gallery</name>
    <message>
        <source>Share page</source>
        <translation>หน้าแชร์</translation>
    </message>
    <message>
        <source>Making the share</source>
        <translation>กำลังสร้างการแชร์</translation>
    </message>
    <message>
        <source>Code and QR code</source>
        <translation>รหัสและคิวอาร์โค้ด</translation>
    </message>
    <message>
        <source>The code did not come</source>
        <translation>รหัสไม่มา</translation>
    </message>
    <message>
        <source>Wrong codes closed the code</source>
        <translation>รหัสผิดหลายครั้งจนรหัสถูกปิด</translation>
    </message>
    <message>
        <source>Expired</source>
        <translation>หมดอายุ</translation>
    </message>
    <message>
        <source>Someone asks, view only</source>
        <translation>มีคนขอ ดูอย่างเดียว</translation>
    </message>
    <message>
        <source>Staff asks, control, clipboard, setup pending</source>
        <translation>เจ้าหน้าที่ขอ ควบคุม คลิปบอร์ด รอการตั้งค่า</translation>
    </message>
    <message>
        <source>Sharing with control</source>
        <translation>กำลังแชร์แบบควบคุมได้</translation>
    </message>
    <message>
        <source>Sharing, sending files</source>
        <translation>กำลังแชร์ กำลังส่งไฟล์</translation>
    </message>
    <message>
        <source>Ended</source>
        <translation>สิ้นสุดแล้ว</translation>
    </message>
    <message>
        <source>Wide window, someone asks</source>
        <translation>หน้าต่างกว้าง มีคนขอ</translation>
    </message>
    <message>
        <source>Share panel</source>
        <translation>แผงแชร์</translation>
    </message>
    <message>
        <source>Code and QR code, wide home</source>
        <translation>รหัสและคิวอาร์โค้ด หน้าหลักแบบกว้าง</translation>
    </message>
    <message>
        <source>Someone asks, wide home</source>
        <translation>มีคนขอ หน้าหลักแบบกว้าง</translation>
    </message>
    <message>
        <source>Name dialog</source>
        <translation>กล่องชื่อ</translation>
    </message>
    <message>
        <source>A name typed</source>
        <translation>พิมพ์ชื่อแล้ว</translation>
    </message>
    <message>
        <source>Peer card</source>
        <translation>การ์ดอีกฝ่าย</translation>
    </message>
    <message>
        <source>A phone with its picture</source>
        <translation>มือถือพร้อมภาพ</translation>
    </message>
    <message>
        <source>Permission notice</source>
        <translation>คำเตือนเรื่องสิทธิ์</translation>
    </message>
    <message>
        <source>Screen recording not allowed</source>
        <translation>ยังไม่อนุญาตการบันทึกหน้าจอ</translation>
    </message>
    <message>
        <source>After opening the settings, reset failed</source>
        <translation>หลังเปิดการตั้งค่า รีเซ็ตไม่สำเร็จ</translation>
    </message>
    <message>
        <source>Sharing with control, wide home</source>
        <translation>กำลังแชร์ให้ควบคุมได้ หน้าหลักแบบกว้าง</translation>
    </message>
</context>
<context>
    <name>NameDialog</name>
    <message>
        <source>OK</source>
        <translation>ตกลง</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>ยกเลิก</translation>
    </message>
</context>
<context>
    <name>PageHeader</name>
    <message>
        <source>Back</source>
        <translation>ย้อนกลับ</translation>
    </message>
</context>
<context>
    <name>PeerCard</name>
    <message>
        <source>Device: %1 · %2</source>
        <translation>อุปกรณ์: %1 · %2</translation>
    </message>
    <message>
        <source>App: Nivor %1</source>
        <translation>แอป: Nivor %1</translation>
    </message>
</context>
<context>
    <name>PermissionNotice</name>
    <message>
        <source>Couldn&apos;t reset the permission. Select Nivor in the list, press − to remove it, then press + to add Nivor back</source>
        <translation>รีเซ็ตสิทธิ์ไม่ได้ เลือก Nivor ในรายการ กด − เพื่อเอาออก แล้วกด + เพื่อเพิ่ม Nivor กลับเข้าไป</translation>
    </message>
    <message>
        <source>Nivor cannot see this screen in this session, so support cannot see it either.</source>
        <translation>Nivor มองไม่เห็นหน้าจอนี้ในเซสชันนี้ ผู้ช่วยเหลือจึงมองไม่เห็นด้วย</translation>
    </message>
    <message>
        <source>Open System Settings</source>
        <translation>เปิดการตั้งค่าระบบ</translation>
    </message>
    <message>
        <source>Turned on Nivor&apos;s switch but still see this? Try reopening Nivor. If that doesn&apos;t help, reset the permission and turn the switch on again</source>
        <translation>เปิดสวิตช์ของ Nivor แล้วแต่ยังเห็นข้อความนี้? ลองเปิด Nivor ใหม่ ถ้ายังไม่ได้ ให้รีเซ็ตสิทธิ์แล้วเปิดสวิตช์อีกครั้ง</translation>
    </message>
    <message>
        <source>Reopen Nivor</source>
        <translation>เปิด Nivor ใหม่</translation>
    </message>
    <message>
        <source>Reset and allow again</source>
        <translation>รีเซ็ตแล้วอนุญาตอีกครั้ง</translation>
    </message>
</context>
<context>
    <name>PermissionPicker</name>
    <message>
        <source>View only</source>
        <translation>ดูอย่างเดียว</translation>
    </message>
    <message>
        <source>Sees the screen, but can&apos;t tap or type on this device</source>
        <translation>เห็นหน้าจอ แต่แตะหรือพิมพ์บนอุปกรณ์นี้ไม่ได้</translation>
    </message>
    <message>
        <source>Can control</source>
        <translation>ควบคุมได้</translation>
    </message>
    <message>
        <source>Can tap, swipe and type on this device</source>
        <translation>แตะ ปัด และพิมพ์บนอุปกรณ์นี้ได้</translation>
    </message>
</context>
<context>
    <name>ShareActions</name>
    <message>
        <source>Cancel sharing</source>
        <translation>ยกเลิกการแชร์</translation>
    </message>
    <message>
        <source>Decline</source>
        <translation>ปฏิเสธ</translation>
    </message>
    <message>
        <source>Approve · can control</source>
        <translation>อนุมัติ · ควบคุมได้</translation>
    </message>
    <message>
        <source>Approve · view only</source>
        <translation>อนุมัติ · ดูอย่างเดียว</translation>
    </message>
    <message>
        <source>Stop sharing</source>
        <translation>หยุดแชร์</translation>
    </message>
</context>
<context>
    <name>ShareFlowPanel</name>
    <message>
        <source>Share this screen</source>
        <translation>แชร์หน้าจอนี้</translation>
    </message>
    <message>
        <source>Cancel sharing</source>
        <translation>ยกเลิกการแชร์</translation>
    </message>
</context>
<context>
    <name>SharePage</name>
    <message>
        <source>Share this screen</source>
        <translation>แชร์หน้าจอนี้</translation>
    </message>
</context>
<context>
    <name>ShareParts</name>
    <message>
        <source>Send files</source>
        <translation>ส่งไฟล์</translation>
    </message>
    <message>
        <source>Waiting for someone</source>
        <translation>กำลังรอผู้ขอ</translation>
    </message>
    <message>
        <source>Someone is asking</source>
        <translation>มีคนกำลังขอ</translation>
    </message>
    <message>
        <source>Connecting…</source>
        <translation>กำลังเชื่อมต่อ…</translation>
    </message>
    <message>
        <source>Sharing %1</source>
        <translation>กำลังแชร์ %1</translation>
    </message>
    <message>
        <source>Creating the QR and code…</source>
        <translation>กำลังสร้างคิวอาร์และรหัส…</translation>
    </message>
    <message>
        <source>12-digit code</source>
        <translation>รหัส 12 หลัก</translation>
    </message>
    <message>
        <source>Or read out this 12-digit code over the phone</source>
        <translation>หรืออ่านรหัส 12 หลักนี้ทางโทรศัพท์</translation>
    </message>
    <message>
        <source>Get the code again</source>
        <translation>ขอรหัสอีกครั้ง</translation>
    </message>
    <message>
        <source>Get a new code</source>
        <translation>ขอรหัสใหม่</translation>
    </message>
    <message>
        <source>This code no longer works.</source>
        <translation>รหัสนี้ใช้ไม่ได้แล้ว</translation>
    </message>
    <message>
        <source>Works once</source>
        <translation>ใช้ได้ครั้งเดียว</translation>
    </message>
    <message>
        <source>Expired. Press Create new</source>
        <translation>หมดอายุแล้ว กดสร้างใหม่</translation>
    </message>
    <message>
        <source>Expires in %1 · works once</source>
        <translation>หมดอายุใน %1 · ใช้ได้ครั้งเดียว</translation>
    </message>
    <message>
        <source>Copy link</source>
        <translation>คัดลอกลิงก์</translation>
    </message>
    <message>
        <source>Link copied</source>
        <translation>คัดลอกลิงก์แล้ว</translation>
    </message>
    <message>
        <source>Copy code</source>
        <translation>คัดลอกรหัส</translation>
    </message>
    <message>
        <source>Code copied</source>
        <translation>คัดลอกรหัสแล้ว</translation>
    </message>
    <message>
        <source>Create new</source>
        <translation>สร้างใหม่</translation>
    </message>
    <message>
        <source>The person asking will see</source>
        <translation>ผู้ขอจะเห็นชื่อ</translation>
    </message>
    <message>
        <source>Edit name</source>
        <translation>แก้ไขชื่อ</translation>
    </message>
    <message>
        <source>Name the person asking will see</source>
        <translation>ชื่อที่ผู้ขอจะเห็น</translation>
    </message>
    <message>
        <source>Nobody sees the screen yet. You will see who asks, then choose view only or control before approving</source>
        <translation>ยังไม่มีใครเห็นหน้าจอ คุณจะเห็นว่าใครขอ แล้วเลือกดูอย่างเดียวหรือควบคุมก่อนอนุมัติ</translation>
    </message>
    <message>
        <source>Works once · held for the person asking</source>
        <translation>ใช้ได้ครั้งเดียว · กันไว้ให้ผู้ขอ</translation>
    </message>
    <message>
        <source>%1 asks to join this device</source>
        <translation>%1 ขอเข้าร่วมอุปกรณ์นี้</translation>
    </message>
    <message>
        <source>%1 is controlling this device</source>
        <translation>%1 กำลังควบคุมอุปกรณ์นี้</translation>
    </message>
    <message>
        <source>%1 is viewing this screen</source>
        <translation>%1 กำลังดูหน้าจอนี้</translation>
    </message>
    <message>
        <source> · Nivor %1</source>
        <translation> · Nivor %1</translation>
    </message>
    <message>
        <source> · name from their PELMO staff account</source>
        <translation> · ชื่อจากบัญชีเจ้าหน้าที่ PELMO ของเขา</translation>
    </message>
    <message>
        <source> · name typed by them</source>
        <translation> · ชื่อที่เขาพิมพ์เอง</translation>
    </message>
    <message>
        <source>Encrypted</source>
        <translation>เข้ารหัสแล้ว</translation>
    </message>
    <message>
        <source>If you approve, the requester can use this device in your place. Only approve people you trust</source>
        <translation>ถ้าคุณอนุมัติ ผู้ขอจะใช้อุปกรณ์นี้แทนคุณได้ อนุมัติเฉพาะคนที่คุณไว้ใจ</translation>
    </message>
    <message>
        <source>Don&apos;t know this person? Press Decline. Nivor will never ask for your password</source>
        <translation>ไม่รู้จักคนนี้? กดปฏิเสธ Nivor จะไม่ขอรหัสผ่านของคุณเด็ดขาด</translation>
    </message>
    <message>
        <source>What the requester may do</source>
        <translation>สิ่งที่ผู้ขอทำได้</translation>
    </message>
    <message>
        <source>Nivor cannot use the mouse and keyboard in this session yet.</source>
        <translation>Nivor ยังใช้เมาส์และคีย์บอร์ดในเซสชันนี้ไม่ได้</translation>
    </message>
    <message>
        <source>Open settings</source>
        <translation>เปิดการตั้งค่า</translation>
    </message>
    <message>
        <source>Permission: can control</source>
        <translation>สิทธิ์: ควบคุมได้</translation>
    </message>
    <message>
        <source>Permission: view only</source>
        <translation>สิทธิ์: ดูอย่างเดียว</translation>
    </message>
    <message>
        <source>Or let the requester only view.</source>
        <translation>หรือให้ผู้ขอดูได้อย่างเดียว</translation>
    </message>
</context>
<context>
    <name>StaffPill</name>
    <message>
        <source>PELMO staff</source>
        <translation>เจ้าหน้าที่ PELMO</translation>
    </message>
</context>
<context>
    <name>DisplayReadiness</name>
    <message>
        <source>This is a Wayland session: Nivor can see and control the screen only in an X11 session.</source>
        <translation>นี่คือเซสชัน Wayland: Nivor เห็นและควบคุมหน้าจอได้เฉพาะในเซสชัน X11</translation>
    </message>
    <message>
        <source>Nivor cannot reach the X display of this session.</source>
        <translation>Nivor ติดต่อจอแสดงผล X ของเซสชันนี้ไม่ได้</translation>
    </message>
    <message>
        <source>The X display has no MIT-SHM, which Nivor needs to see the screen.</source>
        <translation>จอแสดงผล X ไม่มี MIT-SHM ซึ่ง Nivor ต้องใช้เพื่อเห็นหน้าจอ</translation>
    </message>
    <message>
        <source>The X display has no XTEST, which Nivor needs to use the mouse and keyboard.</source>
        <translation>จอแสดงผล X ไม่มี XTEST ซึ่ง Nivor ต้องใช้เพื่อใช้เมาส์และคีย์บอร์ด</translation>
    </message>
    <message>
        <source>Log out, choose an X11 session on the login screen (such as &quot;GNOME on Xorg&quot;), log in and open Nivor again.</source>
        <translation>ออกจากระบบ เลือกเซสชัน X11 ที่หน้าจอเข้าสู่ระบบ (เช่น &quot;GNOME on Xorg&quot;) เข้าสู่ระบบ แล้วเปิด Nivor อีกครั้ง</translation>
    </message>
</context>
</TS>
