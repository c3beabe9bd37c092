import { MonitorSmartphone } from 'lucide-react';
import { APP_VERSION, PRODUCT_NAME } from './client/config.js';

// Start screen shown until the application root takes over; it makes no requests.
export default function App() {
  return (
    <main className="start-screen">
      <div className="start-card">
        <MonitorSmartphone size={40} aria-hidden="true" />
        <h1>{PRODUCT_NAME}</h1>
        <p>课件与课堂通知同步客户端</p>
        <p className="start-version">版本 {APP_VERSION}</p>
      </div>
    </main>
  );
}
