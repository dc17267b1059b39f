import { render } from 'preact';
import './styles/index.css';
import './ipc/bridge';
import { AppShell } from './shell/AppShell';

const root = document.getElementById('root');
if (root) render(<AppShell />, root);
