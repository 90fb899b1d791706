import { render } from 'preact';
import './fonts';
import './styles.css';
import { App } from './app';
import { emit, invoke, listen, startIpc } from './ipc';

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
