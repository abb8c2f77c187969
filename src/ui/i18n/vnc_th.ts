<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="th">
<context>
    <name>Gallery</name>
    <message>
        <source>VNC device list</source>
        <translation>รายการอุปกรณ์ VNC</translation>
    </message>
    <message>
        <source>No device saved yet</source>
        <translation>ยังไม่มีอุปกรณ์ที่บันทึกไว้</translation>
    </message>
    <message>
        <source>Saved devices, two starred</source>
        <translation>อุปกรณ์ที่บันทึกไว้ ติดดาวสองเครื่อง</translation>
    </message>
    <message>
        <source>Saved devices in a narrow window</source>
        <translation>อุปกรณ์ที่บันทึกไว้ในหน้าต่างแคบ</translation>
    </message>
    <message>
        <source>VNC add page</source>
        <translation>หน้าเพิ่มอุปกรณ์ VNC</translation>
    </message>
    <message>
        <source>A new device on the local network</source>
        <translation>อุปกรณ์ใหม่ในเครือข่ายภายใน</translation>
    </message>
    <message>
        <source>Editing, an internet address</source>
        <translation>กำลังแก้ไข ที่อยู่บนอินเทอร์เน็ต</translation>
    </message>
    <message>
        <source>Wide window, a VPN address</source>
        <translation>หน้าต่างกว้าง ที่อยู่ VPN</translation>
    </message>
    <message>
        <source>VNC connect page</source>
        <translation>หน้าเชื่อมต่อ VNC</translation>
    </message>
    <message>
        <source>A Mac: user name and password</source>
        <translation>Mac: ชื่อผู้ใช้และรหัสผ่าน</translation>
    </message>
    <message>
        <source>Connecting</source>
        <translation>กำลังเชื่อมต่อ</translation>
    </message>
    <message>
        <source>The sign-in was refused</source>
        <translation>การลงชื่อเข้าใช้ถูกปฏิเสธ</translation>
    </message>
    <message>
        <source>VNC session</source>
        <translation>เซสชัน VNC</translation>
    </message>
    <message>
        <source>The picture and its connection facts</source>
        <translation>ภาพและข้อมูลการเชื่อมต่อ</translation>
    </message>
    <message>
        <source>The tools open, two sessions</source>
        <translation>เปิดเครื่องมือ มีสองเซสชัน</translation>
    </message>
    <message>
        <source>The server closed the session</source>
        <translation>เซิร์ฟเวอร์ปิดเซสชัน</translation>
    </message>
    <message>
        <source>A device name, checked when connecting</source>
        <translation>ชื่ออุปกรณ์ ตรวจสอบเมื่อเชื่อมต่อ</translation>
    </message>
    <message>
        <source>An address that is not one device</source>
        <translation>ที่อยู่ที่ไม่ใช่อุปกรณ์เครื่องเดียว</translation>
    </message>
</context>
<context>
    <name>VncAddCard</name>
    <message>
        <source>Add device</source>
        <translation>เพิ่มอุปกรณ์</translation>
    </message>
</context>
<context>
    <name>VncAddScreen</name>
    <message>
        <source>Edit device</source>
        <translation>แก้ไขอุปกรณ์</translation>
    </message>
    <message>
        <source>Add device</source>
        <translation>เพิ่มอุปกรณ์</translation>
    </message>
    <message>
        <source>The other device must have a VNC server on, or Screen Sharing on if it's a Mac</source>
        <translation>อุปกรณ์อีกเครื่องต้องเปิดเซิร์ฟเวอร์ VNC ไว้ หรือเปิดการแชร์หน้าจอไว้ถ้าเป็น Mac</translation>
    </message>
    <message>
        <source>Device name</source>
        <translation>ชื่ออุปกรณ์</translation>
    </message>
    <message>
        <source>Address</source>
        <translation>ที่อยู่</translation>
    </message>
    <message>
        <source>Port</source>
        <translation>พอร์ต</translation>
    </message>
    <message>
        <source>VPN address, OK to use</source>
        <translation>ที่อยู่ VPN ใช้ได้</translation>
    </message>
    <message>
        <source>LAN address, OK to use</source>
        <translation>ที่อยู่ในเครือข่าย LAN ใช้ได้</translation>
    </message>
    <message>
        <source>This is a device name. Nivor checks that it's a local address when you connect.</source>
        <translation>นี่คือชื่ออุปกรณ์ Nivor จะตรวจว่าเป็นที่อยู่ภายในเมื่อคุณเชื่อมต่อ</translation>
    </message>
    <message>
        <source>This address is on the internet. Nivor connects VNC only within a local network or VPN, because VNC isn't encrypted. If the device is elsewhere, join the VPN first and use its VPN address instead.</source>
        <translation>ที่อยู่นี้อยู่บนอินเทอร์เน็ต Nivor เชื่อมต่อ VNC เฉพาะภายในเครือข่ายภายในหรือ VPN เท่านั้น เพราะ VNC ไม่ได้เข้ารหัส ถ้าอุปกรณ์อยู่ที่อื่น ให้เข้า VPN ก่อนแล้วใช้ที่อยู่ VPN ของอุปกรณ์แทน</translation>
    </message>
    <message>
        <source>This address is not the address of a single device. Enter the other device's address.</source>
        <translation>ที่อยู่นี้ไม่ใช่ที่อยู่ของอุปกรณ์เครื่องเดียว ใส่ที่อยู่ของอุปกรณ์อีกเครื่อง</translation>
    </message>
    <message>
        <source>Device type</source>
        <translation>ประเภทอุปกรณ์</translation>
    </message>
    <message>
        <source>Mac (Screen Sharing)</source>
        <translation>Mac (การแชร์หน้าจอ)</translation>
    </message>
    <message>
        <source>Sign in with the user name and password of an account on that Mac</source>
        <translation>ลงชื่อเข้าใช้ด้วยชื่อผู้ใช้และรหัสผ่านของบัญชีบน Mac เครื่องนั้น</translation>
    </message>
    <message>
        <source>Another device with a VNC server</source>
        <translation>อุปกรณ์อื่นที่มีเซิร์ฟเวอร์ VNC</translation>
    </message>
    <message>
        <source>Such as Windows or Linux with TightVNC or RealVNC installed. Use the VNC password set in that program.</source>
        <translation>เช่น Windows หรือ Linux ที่ติดตั้ง TightVNC หรือ RealVNC ไว้ ใช้รหัสผ่าน VNC ที่ตั้งไว้ในโปรแกรมนั้น</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>บันทึก</translation>
    </message>
    <message>
        <source>Delete this device</source>
        <translation>ลบอุปกรณ์นี้</translation>
    </message>
    <message>
        <source>The device list is kept on this device only</source>
        <translation>รายการอุปกรณ์เก็บไว้ในอุปกรณ์นี้เท่านั้น</translation>
    </message>
</context>
<context>
    <name>VncConnectScreen</name>
    <message>
        <source>VNC doesn't encrypt the picture or what you type. Others on the same network could watch. Use it only on networks you trust, or over a VPN.</source>
        <translation>VNC ไม่ได้เข้ารหัสภาพหรือสิ่งที่คุณพิมพ์ คนอื่นในเครือข่ายเดียวกันอาจดูได้ ใช้เฉพาะในเครือข่ายที่คุณไว้ใจ หรือผ่าน VPN</translation>
    </message>
    <message>
        <source>Connecting…</source>
        <translation>กำลังเชื่อมต่อ…</translation>
    </message>
    <message>
        <source>User name on the Mac</source>
        <translation>ชื่อผู้ใช้บน Mac</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>รหัสผ่าน</translation>
    </message>
    <message>
        <source>VNC password</source>
        <translation>รหัสผ่าน VNC</translation>
    </message>
    <message>
        <source>The password of this account on that Mac, not a Nivor password</source>
        <translation>รหัสผ่านของบัญชีนี้บน Mac เครื่องนั้น ไม่ใช่รหัสผ่าน Nivor</translation>
    </message>
    <message>
        <source>If that device has no password, leave this empty</source>
        <translation>ถ้าอุปกรณ์นั้นไม่มีรหัสผ่าน ให้เว้นว่างไว้</translation>
    </message>
    <message>
        <source>Remember the password on this device</source>
        <translation>จำรหัสผ่านไว้ในอุปกรณ์นี้</translation>
    </message>
    <message>
        <source>A remembered password stays in this device's keyring and is never sent to Nivor's servers</source>
        <translation>รหัสผ่านที่จำไว้จะอยู่ในพวงกุญแจของอุปกรณ์นี้ และไม่ถูกส่งไปยังเซิร์ฟเวอร์ของ Nivor</translation>
    </message>
    <message>
        <source>Nivor doesn't keep this password. Enter it each time you connect.</source>
        <translation>Nivor ไม่เก็บรหัสผ่านนี้ ใส่รหัสผ่านทุกครั้งที่เชื่อมต่อ</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>ยกเลิก</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>เชื่อมต่อ</translation>
    </message>
    <message>
        <source>Edit this device</source>
        <translation>แก้ไขอุปกรณ์นี้</translation>
    </message>
</context>
<context>
    <name>VncDevice</name>
    <message>
        <source> · Mac (Screen Sharing)</source>
        <translation> · Mac (การแชร์หน้าจอ)</translation>
    </message>
</context>
<context>
    <name>VncDeviceCard</name>
    <message>
        <source>Remove the star</source>
        <translation>เอาดาวออก</translation>
    </message>
    <message>
        <source>Star, to show it on home</source>
        <translation>ติดดาวเพื่อแสดงที่หน้าหลัก</translation>
    </message>
</context>
<context>
    <name>VncListScreen</name>
    <message>
        <source>LAN or VPN devices</source>
        <translation>อุปกรณ์ใน LAN หรือ VPN</translation>
    </message>
    <message>
        <source>Connect with VNC to a device on the same network or already joined over VPN, such as a Mac with Screen Sharing on</source>
        <translation>เชื่อมต่อด้วย VNC กับอุปกรณ์ในเครือข่ายเดียวกันหรือที่เข้าร่วมผ่าน VPN แล้ว เช่น Mac ที่เปิดการแชร์หน้าจอไว้</translation>
    </message>
    <message>
        <source>Only local addresses work, such as 192.168.x.x, 10.x.x.x or a VPN address like Tailscale (100.x.x.x), because VNC isn't encrypted</source>
        <translation>ใช้ได้เฉพาะที่อยู่ภายใน เช่น 192.168.x.x, 10.x.x.x หรือที่อยู่ VPN อย่าง Tailscale (100.x.x.x) เพราะ VNC ไม่ได้เข้ารหัส</translation>
    </message>
</context>
<context>
    <name>VncSessionScreen</name>
    <message>
        <source>Waiting for the picture from the other device…</source>
        <translation>กำลังรอภาพจากอุปกรณ์อีกเครื่อง…</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>อุปกรณ์</translation>
    </message>
    <message>
        <source>Path</source>
        <translation>เส้นทาง</translation>
    </message>
    <message>
        <source>Direct VNC</source>
        <translation>VNC โดยตรง</translation>
    </message>
    <message>
        <source>Address</source>
        <translation>ที่อยู่</translation>
    </message>
    <message>
        <source>Signed in</source>
        <translation>ลงชื่อเข้าใช้</translation>
    </message>
    <message>
        <source>Account %1</source>
        <translation>บัญชี %1</translation>
    </message>
    <message>
        <source>Screen size</source>
        <translation>ขนาดหน้าจอ</translation>
    </message>
    <message>
        <source>New pictures</source>
        <translation>ภาพใหม่</translation>
    </message>
    <message>
        <source>%1 per second</source>
        <translation>%1 ต่อวินาที</translation>
    </message>
    <message>
        <source>Not encrypted, unlike Nivor sessions, which are end-to-end encrypted</source>
        <translation>ไม่ได้เข้ารหัส ต่างจากเซสชัน Nivor ที่เข้ารหัสตั้งแต่ต้นทางถึงปลายทาง</translation>
    </message>
    <message>
        <source>Switch devices and displays</source>
        <translation>สลับอุปกรณ์และหน้าจอ</translation>
    </message>
    <message>
        <source>Switch language</source>
        <translation>สลับภาษา</translation>
    </message>
    <message>
        <source>Special keys</source>
        <translation>ปุ่มพิเศษ</translation>
    </message>
    <message>
        <source>Connection info</source>
        <translation>ข้อมูลการเชื่อมต่อ</translation>
    </message>
</context>
<context>
    <name>VncTexts</name>
    <message>
        <source>This address is on the internet. Nivor connects VNC only within a local network or VPN.</source>
        <translation>ที่อยู่นี้อยู่บนอินเทอร์เน็ต Nivor เชื่อมต่อ VNC เฉพาะภายในเครือข่ายภายในหรือ VPN เท่านั้น</translation>
    </message>
    <message>
        <source>This address is not the address of a single device.</source>
        <translation>ที่อยู่นี้ไม่ใช่ที่อยู่ของอุปกรณ์เครื่องเดียว</translation>
    </message>
    <message>
        <source>Couldn't find this device. Check the name or address again.</source>
        <translation>ไม่พบอุปกรณ์นี้ ตรวจชื่อหรือที่อยู่อีกครั้ง</translation>
    </message>
    <message>
        <source>Couldn't connect to this device. Check that VNC or Screen Sharing is on and that it's on the same network.</source>
        <translation>เชื่อมต่อกับอุปกรณ์นี้ไม่ได้ ตรวจว่าเปิด VNC หรือการแชร์หน้าจอไว้ และอยู่ในเครือข่ายเดียวกัน</translation>
    </message>
    <message>
        <source>The other device is not a VNC server.</source>
        <translation>อุปกรณ์อีกเครื่องไม่ใช่เซิร์ฟเวอร์ VNC</translation>
    </message>
    <message>
        <source>Nivor doesn't support this VNC server version yet.</source>
        <translation>Nivor ยังไม่รองรับเซิร์ฟเวอร์ VNC รุ่นนี้</translation>
    </message>
    <message>
        <source>Nivor doesn't support this device's sign-in method yet.</source>
        <translation>Nivor ยังไม่รองรับวิธีลงชื่อเข้าใช้ของอุปกรณ์นี้</translation>
    </message>
    <message>
        <source>This device needs a password.</source>
        <translation>อุปกรณ์นี้ต้องใช้รหัสผ่าน</translation>
    </message>
    <message>
        <source>This device needs a user name and password.</source>
        <translation>อุปกรณ์นี้ต้องใช้ชื่อผู้ใช้และรหัสผ่าน</translation>
    </message>
    <message>
        <source>The user name or password is incorrect.</source>
        <translation>ชื่อผู้ใช้หรือรหัสผ่านไม่ถูกต้อง</translation>
    </message>
    <message>
        <source>The other device sent data Nivor doesn't recognise.</source>
        <translation>อุปกรณ์อีกเครื่องส่งข้อมูลที่ Nivor ไม่รู้จัก</translation>
    </message>
    <message>
        <source>The connection dropped.</source>
        <translation>การเชื่อมต่อหลุด</translation>
    </message>
    <message>
        <source>Cancelled.</source>
        <translation>ยกเลิกแล้ว</translation>
    </message>
    <message>
        <source>Never connected</source>
        <translation>ยังไม่เคยเชื่อมต่อ</translation>
    </message>
    <message>
        <source>Last used today</source>
        <translation>ใช้ล่าสุดวันนี้</translation>
    </message>
    <message>
        <source>Last used yesterday</source>
        <translation>ใช้ล่าสุดเมื่อวาน</translation>
    </message>
    <message>
        <source>Last used %1</source>
        <translation>ใช้ล่าสุด %1</translation>
    </message>
    <message numerus="yes">
        <source>Last used %n days ago</source>
        <translation>
            <numerusform>ใช้ล่าสุด %n วันก่อน</numerusform>
        </translation>
    </message>
</context>
</TS>
