import { render } from 'preact';
import './fonts';
import './styles/base.css';
import { emit, invoke, listen, startIpc } from './ipc';
import { App } from './shell/App';

declare global {
  interface Window {
    parcelwren: { invoke: typeof invoke; listen: typeof listen; emit: typeof emit };
  }
}

startIpc(window);
window.parcelwren = { invoke, listen, emit };

// No browser context menu anywhere in the program.
document.addEventListener('contextmenu', (event) => event.preventDefault());

const root = document.getElementById('root');
if (root) render(<App />, root);
